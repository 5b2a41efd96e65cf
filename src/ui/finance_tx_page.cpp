/*
 * Shows a form for entering the purchase or sale of animals, and hands the finished entry to the
 * finance repository. What the user chooses is kept in members; handlers change a member and then
 * call render(), which copies the members into the widgets, while applyPricing() and
 * recalcPreview() carry prices into the line model and its sum back into the total field. The
 * lines come either from the farm's local herd, read and built over several turns of the event
 * loop, or from a chute session. Both ways of loading draw a number from m_linesRun, so a result
 * that arrives after a newer load or a change of farm finds itself outdated and stops. The
 * coroutines hold a QPointer to the page, as it can be destroyed while they wait.
 */
#include "ui/finance_tx_page.h"

#include "data/brete/brete_repository.h"
#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "data/finance/finance_repository.h"
#include "providers/service_container.h"
#include "ui/finance_form_parts.h"
#include "ui/finance_format.h"
#include "ui/finance_tx_lines.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/date_field.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/field_grid_layout.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/attempt.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <chrono>

namespace bovira {

namespace {

using namespace std::chrono_literals;

constexpr auto kSnackDuration = 4s;
constexpr int kContentMaxWidth = 860;
// Once loaded, the list's heading shows this far below the top of the page,
// and at least this many of its first lines are in view.
constexpr int kRevealMargin = 8;
constexpr int kRevealedLines = 3;
// The latest occurrence offered is this long after now (one day).
constexpr qint64 kLatestOccurrenceSecs = 86400;
const QString kManual = QStringLiteral("manual");
const QString kSession = QStringLiteral("session");
const QString kAuto = QStringLiteral("auto");
const QString kDefined = QStringLiteral("defined");
// These two texts serve twice: as the values of the sale status choice that go into the draft, and
// as the animal statuses loadSession() leaves out of a sale. A change here changes both.
const QString kSold = QStringLiteral("sold");
const QString kSoldSlaughterhouse = QStringLiteral("sold_frigorifico");
// The same yield as the 50.0 that applyPricing() and save() fall back on and that
// TxLinePricingInputs starts with; the four have to agree.
const QString kDefaultYield = QStringLiteral("50");
const QString kLinesHint = QStringLiteral("Carregue a lista para marcar os animais e ver o valor.");
const QString kLoadingLinesHint = QStringLiteral("Carregando a lista de animais…");
// How long the lines of a large herd are made for in one turn of the event
// loop before the rest waits for the next.
constexpr qint64 kLinesTurnNs = 6'000'000;

// A value of a JSON record as parseMoney takes it: a number, a text, or
// none for anything else.
QVariant moneyInput(const Json &value)
{
    // Whole numbers come out as doubles too, so 412 gives 412.0. A text such as "412,5" is passed
    // on as it is, and reading the comma is left to parseMoney.
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return {};
}

// Finds a member without the caller having to check first: a record that is no object, or lacks
// the key, gives one shared null value. Otherwise the reference points into the record itself, so
// it must not outlive the record.
const Json &member(const Json &record, const char *key)
{
    static const Json null;
    if (!record.is_object())
        return null;
    const auto found = record.find(key);
    return found == record.end() ? null : *found;
}

// The animal id of a chute record: the "id" of its "cattle" object, else
// the text of "cattle", else (without "cattle") the text of "cattle_id".
QString animalIdOf(const Json &record)
{
    const Json &cattle = member(record, "cattle");
    if (cattle.is_object()) {
        const Json &id = member(cattle, "id");
        // A "cattle" object decides the matter alone: without an "id" in it the result is empty,
        // even when the record also has a "cattle_id", and loadSession() then skips the record.
        return id.is_null() ? QString() : jsonText(id);
    }
    if (!cattle.is_null())
        return jsonText(cattle);
    const Json &cattleId = member(record, "cattle_id");
    return cattleId.is_null() ? QString() : jsonText(cattleId);
}

// The session's local records as pairs of animal and weight, highest
// sequence first.
QList<Json> localRecordPairs(db::AppDatabase &database, const QString &sessionId)
{
    // The rows are given the keys of the records the chute repository returns, so that
    // loadSession() can read both kinds with the same loop. The plain text under "cattle" takes
    // the second branch of animalIdOf().
    QList<Json> records;
    for (const db::ChuteRecordRow &row : database.listChuteRecords(sessionId)) {
        Json pair = Json::object();
        pair["cattle"] = row.cattleId.toStdString();
        pair["weight_kg"] = row.weightKg;
        records.append(std::move(pair));
    }
    return records;
}

} // namespace

// Some initialisers build on earlier ones: m_farm copies m_requestedFarm, and m_startDate is taken
// from m_occurrence. Members are initialised in the order of their declaration, so the class must
// declare them in this order too.
FinanceTxPage::FinanceTxPage(ServiceContainer &services, bool isSale, std::optional<QString> farmId, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_isSale(isSale)
    , m_requestedFarm(std::move(farmId))
    , m_farm(m_requestedFarm)
    , m_occurrence(Clock::current().nowUtc().toLocalTime())
    , m_startDate(m_occurrence.date())
    , m_unit(finance::unit::kHead)
    , m_allocationMode(finance::allocation::kProportional)
    , m_saleStatus(kSold)
    , m_source(kManual)
{
    setObjectName(QStringLiteral("financeTxPage"));
    m_noFarm = new QLabel(QStringLiteral("Sem fazenda com finance.manage."));
    m_noFarm->setObjectName(QStringLiteral("noFarm"));
    m_noFarm->setTextFormat(Qt::PlainText);
    m_noFarm->setAlignment(Qt::AlignCenter);
    m_noFarm->setWordWrap(true);

    // Made before the form, because addLineFields() gives the model to the table and render() asks
    // it for its row count.
    m_lineModel = new FinanceTxLinesModel(this);
    // An edited line can change both the sum and the number of ticked lines, so the total and the
    // two tick buttons are brought up to date. The rest of the page doesn't depend on a single
    // line, and a full render() is spared.
    connect(m_lineModel, &FinanceTxLinesModel::lineEdited, this, [this] {
        recalcPreview();
        renderLineActions();
    });

    // The page's frame first, in its place: the form is then polished once
    // (see setCentredContent).
    m_scroll = makeCentredScroll("txScroll", true);
    const financeform::LoadingPageFrame frame = financeform::buildLoadingPageFrame(
        this, m_isSale ? QStringLiteral("Venda") : QStringLiteral("Compra"), {m_noFarm, m_scroll});
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("txContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 32);
    column->setSpacing(14);
    column->addWidget(buildForm());
    column->addStretch();
    setCentredContent(m_scroll, content, kContentMaxWidth);
    m_spinner = frame.spinner;
    m_failureView = frame.failureView;
    m_failureText = frame.failure;
    connect(frame.back, &QToolButton::clicked, this, &FinanceTxPage::leave);
    // A QCoro task starts running when it is called and goes on after its handle is dropped, so
    // the lambda can ignore what boot() returns. The buttons for loadSession() and save() rely on
    // the same.
    connect(frame.retry, &QPushButton::clicked, this, [this] { boot(); });
    // This first call needs the form's widgets as well as the spinner and failure view taken from
    // the frame, so it has to stay below them.
    render();
    // The start-up runs once the opener has connected to the page.
    QMetaObject::invokeMethod(this, [this] { boot(); }, Qt::QueuedConnection);
}

FinanceTxPage::~FinanceTxPage() = default;

QLineEdit *FinanceTxPage::numberField(const char *objectName)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    // This is a hint for on-screen keyboards and input methods, not a check: other characters can
    // still be entered, and parseMoney decides later whether the text is a number.
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return edit;
}

// The order of the calls is the order of the sections on the card. Each call also creates widgets
// that render() writes to without a null check, so none may be left out or put off until after the
// first render().
QWidget *FinanceTxPage::buildForm()
{
    auto *card = new Card(QMargins(20, 20, 20, 20), 14);
    card->setObjectName(QStringLiteral("formCard"));
    QVBoxLayout *sections = card->content();

    addPartyFields(sections);
    addSourceFields(sections);
    addPricingFields(sections);
    addTotalFields(sections);
    addNoteFields(sections);
    addLineFields(sections);
    return card;
}

// Farm, date and the other party.
void FinanceTxPage::addPartyFields(QVBoxLayout *sections)
{
    m_farmBox = financeui::makeDropDown("farmChoice");
    // The signal activated comes from a choice by the user and not from setCurrentIndex, so
    // render() can select the farm without running chooseFarm(), which would throw the lines away.
    connect(m_farmBox, &QComboBox::activated, this, &FinanceTxPage::chooseFarm);
    const QDate today = Clock::current().nowUtc().toLocalTime().date();
    // The last date offered is the day that holds the moment 24 hours from now: opened on 10 March
    // at 15:00, the field goes up to 11 March.
    m_date = new DateField(QDate(2000, 1, 1),
                           Clock::current().nowUtc().toLocalTime().addSecs(kLatestOccurrenceSecs).date());
    m_date->setObjectName(QStringLiteral("occurrenceDate"));
    m_date->setOpeningDate(today);
    m_date->setValueText(m_occurrence.date().toString(DateField::kDisplayFormat));
    // The field picks a day, and the time of day stays that of the moment the page was made:
    // opened at 14:30, a choice of 3 May gives 3 May, 14:30.
    connect(m_date, &DateField::dateSet, this, [this](const QDate &date) {
        m_occurrence = QDateTime(date, m_occurrence.time());
    });
    m_counterparty = new QLineEdit;
    m_counterparty->setObjectName(QStringLiteral("counterparty"));
    sections->addWidget(fieldGrid({labelledField(QStringLiteral("Fazenda"), m_farmBox),
                                   labelledField(QStringLiteral("Data"), m_date),
                                   labelledField(m_isSale ? QStringLiteral("Comprador") : QStringLiteral("Fornecedor"),
                                                 m_counterparty)}));
    sections->addWidget(makeDivider());
}

// Where the animals come from.
void FinanceTxPage::addSourceFields(QVBoxLayout *sections)
{
    m_sourceChoice = new SegmentedChoice;
    m_sourceChoice->setObjectName(QStringLiteral("sourceChoice"));
    m_sourceChoice->addSegment(kManual, QStringLiteral("Rebanho local"));
    m_sourceChoice->addSegment(kSession, QStringLiteral("Sessão de brete"));
    m_sourceChoice->setValue(m_source);
    connect(m_sourceChoice, &SegmentedChoice::valueChosen, this, [this](const QString &value) {
        // The lines stay as they are.
        m_source = value.isEmpty() ? kManual : value;
        // Needed to swap the session field and the button that loads the herd, as the source
        // decides which of the two is visible.
        render();
    });
    sections->addWidget(labelledField(QStringLiteral("Lista de animais"), m_sourceChoice));
    m_sessionBox = financeui::makeDropDown("sessionChoice");
    m_sessionBox->setPlaceholderText(QStringLiteral("Escolha a sessão"));
    connect(m_sessionBox, &QComboBox::activated, this, &FinanceTxPage::chooseSession);
    m_loadSessionButton = new ActionButton(QStringLiteral("tonal"));
    m_loadSessionButton->setObjectName(QStringLiteral("loadSessionButton"));
    m_loadSessionButton->setLabel(QStringLiteral("Carregar lista da sessão"));
    connect(m_loadSessionButton, &QPushButton::clicked, this, [this] { loadSession(); });
    m_sessionField = new QWidget;
    m_sessionField->setObjectName(QStringLiteral("sessionField"));
    auto *sessionRow = new QHBoxLayout(m_sessionField);
    sessionRow->setContentsMargins(0, 0, 0, 0);
    sessionRow->setSpacing(12);
    sessionRow->addWidget(labelledField(QStringLiteral("Sessão"), m_sessionBox), 1);
    sessionRow->addWidget(m_loadSessionButton, 0, Qt::AlignBottom);
    sections->addWidget(m_sessionField);
    m_loadManualButton = new ActionButton(QStringLiteral("tonal"));
    m_loadManualButton->setObjectName(QStringLiteral("loadManualButton"));
    m_loadManualButton->setLabel(QStringLiteral("Carregar lista de animais"));
    connect(m_loadManualButton, &QPushButton::clicked, this, &FinanceTxPage::loadManual);
    sections->addWidget(m_loadManualButton, 0, Qt::AlignLeft);
    sections->addWidget(makeDivider());
}

// Pricing.
void FinanceTxPage::addPricingFields(QVBoxLayout *sections)
{
    m_unitBox = financeui::makeDropDown("unitChoice");
    // The unit's identifier travels as item data, and both the handler below and findData() in
    // render() go by it. Labels and their order can therefore change without touching the pricing.
    m_unitBox->addItem(QStringLiteral("Por cabeça"), QString(finance::unit::kHead));
    m_unitBox->addItem(QStringLiteral("Por kg"), QString(finance::unit::kKg));
    m_unitBox->addItem(QStringLiteral("Por arroba (@)"), QString(finance::unit::kArroba));
    m_unitBox->addItem(QStringLiteral("Por lb"), QString(finance::unit::kLb));
    connect(m_unitBox, &QComboBox::activated, this, [this](int index) {
        const QString unit = m_unitBox->itemData(index).toString();
        m_unit = unit.isEmpty() ? QString(finance::unit::kHead) : unit;
        render();
        // Reprices the lines with the new unit and then refreshes the total. It reads m_unit, so
        // it has to follow the assignment above.
        applyPricing();
    });
    m_yield = numberField("yield");
    // setText doesn't emit textEdited, so filling in the default here prices nothing. The model
    // starts with the same 50 percent and needs no call.
    m_yield->setText(kDefaultYield);
    // The hint's arithmetic: 30 kg of live weight at a yield of 50 percent is 15 kg of carcass,
    // which is one arroba.
    m_yield->setPlaceholderText(QStringLiteral("50 = 30 kg vivos ≈ 1 @"));
    m_yield->setToolTip(QStringLiteral("50 = 30 kg vivos ≈ 1 @"));
    connect(m_yield, &QLineEdit::textEdited, this, &FinanceTxPage::applyPricing);
    m_yieldField = labelledField(QStringLiteral("Rendimento %"), m_yield);
    m_unitPrice = numberField("unitPrice");
    connect(m_unitPrice, &QLineEdit::textEdited, this, &FinanceTxPage::applyPricing);
    sections->addWidget(fieldGrid({labelledField(QStringLiteral("Unidade de preço"), m_unitBox), m_yieldField,
                                   labelledField(QStringLiteral("Preço da unidade"), m_unitPrice)}));
}

// The total, its split over the animals, and the status a sale leaves.
void FinanceTxPage::addTotalFields(QVBoxLayout *sections)
{
    m_totalChoice = new SegmentedChoice;
    m_totalChoice->setObjectName(QStringLiteral("totalChoice"));
    m_totalChoice->addSegment(kAuto, QStringLiteral("Automático (soma)"));
    m_totalChoice->addSegment(kDefined, QStringLiteral("Definido (ratear)"));
    m_totalChoice->setValue(kAuto);
    connect(m_totalChoice, &SegmentedChoice::valueChosen, this, [this](const QString &value) {
        // The earlier mode is kept to tell a real change from a repeated choice: choosing the
        // automatic total while it is already on must not wipe the custom amounts.
        const bool wasAuto = m_autoTotal;
        // Any value other than kDefined, an empty one included, means the automatic total.
        m_autoTotal = value != kDefined;
        // Back to the sum of the lines: the amounts typed per animal go.
        if (m_autoTotal && !wasAuto)
            m_lineModel->clearCustomAmounts();
        render();
        // Writes the sum when the total is automatic. After a switch to the defined total it
        // returns at once, so the last sum stays in the field as a starting value to type over.
        recalcPreview();
    });
    m_total = numberField("total");
    m_allocationChoice = new SegmentedChoice;
    m_allocationChoice->setObjectName(QStringLiteral("allocationChoice"));
    m_allocationChoice->addSegment(finance::allocation::kProportional, QStringLiteral("Proporcional ao peso vivo"));
    m_allocationChoice->addSegment(finance::allocation::kEqual, QStringLiteral("Igual por cabeça"));
    m_allocationChoice->setValue(m_allocationMode);
    // No render() is needed, because no other widget depends on the split. The mode is simply read
    // when the draft is put together in save().
    connect(m_allocationChoice, &SegmentedChoice::valueChosen, this, [this](const QString &value) {
        m_allocationMode = value.isEmpty() ? QString(finance::allocation::kProportional) : value;
    });
    m_allocationField = labelledField(QStringLiteral("Rateio do total"), m_allocationChoice);
    sections->addWidget(labelledField(QStringLiteral("Total"), m_totalChoice));
    sections->addWidget(fieldGrid({labelledField(QStringLiteral("Valor total"), m_total)}));
    sections->addWidget(m_allocationField);

    // Made for purchases as well, so that render() can treat both kinds of page alike; it hides
    // the field when the page is not a sale, and save() then sends an empty status.
    m_saleStatusChoice = new SegmentedChoice;
    m_saleStatusChoice->setObjectName(QStringLiteral("saleStatusChoice"));
    m_saleStatusChoice->addSegment(kSold, QStringLiteral("Vendido"));
    m_saleStatusChoice->addSegment(kSoldSlaughterhouse, QStringLiteral("Vendido (Frigorífico)"));
    m_saleStatusChoice->setValue(m_saleStatus);
    connect(m_saleStatusChoice, &SegmentedChoice::valueChosen, this, [this](const QString &value) {
        m_saleStatus = value.isEmpty() ? kSold : value;
    });
    m_saleStatusField = labelledField(QStringLiteral("Status no animal"), m_saleStatusChoice);
    sections->addWidget(m_saleStatusField);
    sections->addWidget(makeDivider());
}

// The document and the notes.
void FinanceTxPage::addNoteFields(QVBoxLayout *sections)
{
    m_document = new QLineEdit;
    m_document->setObjectName(QStringLiteral("document"));
    m_notes = financeform::notesField("notes");
    sections->addWidget(fieldGrid({labelledField(QStringLiteral("Documento / NF / GTA"), m_document)}));
    sections->addWidget(labelledField(QStringLiteral("Observações"), m_notes));
    sections->addWidget(makeDivider());
}

// The animals, and the save button.
void FinanceTxPage::addLineFields(QVBoxLayout *sections)
{
    QLabel *heading = makeCardTitle(QStringLiteral("Animais"));
    heading->setObjectName(QStringLiteral("linesHeading"));
    // Builds both tick buttons, which differ in name, label and the state they set. The flag is
    // captured by value in the inner lambda because that one lives as long as the button, long
    // after this call has returned.
    const auto lineAction = [this](const char *objectName, const QString &label, bool ticked) {
        auto *button = new ActionButton(QStringLiteral("text"));
        button->setObjectName(QLatin1String(objectName));
        button->setLabel(label);
        connect(button, &QPushButton::clicked, this, [this, ticked] { tickAllLines(ticked); });
        return button;
    };
    m_tickAllButton = lineAction("tickAllButton", QStringLiteral("Marcar todos"), true);
    m_untickAllButton = lineAction("untickAllButton", QStringLiteral("Desmarcar todos"), false);
    m_linesHeading = new QWidget;
    m_linesHeading->setObjectName(QStringLiteral("linesHeadingRow"));
    auto *headingRow = new QHBoxLayout(m_linesHeading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(4);
    headingRow->addWidget(heading, 1);
    headingRow->addWidget(m_tickAllButton);
    headingRow->addWidget(m_untickAllButton);
    sections->addWidget(m_linesHeading);
    m_linesHint = new QLabel(kLinesHint);
    m_linesHint->setObjectName(QStringLiteral("linesHint"));
    m_linesHint->setTextFormat(Qt::PlainText);
    m_linesHint->setWordWrap(true);
    m_linesHint->setProperty("role", QStringLiteral("muted"));
    sections->addWidget(m_linesHint);
    m_lineView = new FinanceTxLinesView;
    m_lineView->setObjectName(QStringLiteral("lineList"));
    m_lineView->setModel(m_lineModel);
    sections->addWidget(m_lineView);

    m_saveButton = new ActionButton(QStringLiteral("filled"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    sections->addSpacing(6);
    sections->addWidget(m_saveButton, 0, Qt::AlignRight);
}

QList<finance::TxLineInput> FinanceTxPage::lines() const
{
    return m_lineModel->lines();
}

// Reads the farms, settles on one and lists its sessions, all into local variables; the members
// are replaced together once everything has been read. A failed read leaves them as they were and
// shows the failure view, whose retry button runs this again. Success and failure both end in
// booted, unless the page was destroyed during the wait.
QCoro::Task<> FinanceTxPage::boot()
{
    m_state = State::Loading;
    render();
    // The page can be deleted while the farms are being read. The pointer then turns null, and no
    // member may be touched any more, so the check comes straight after the wait.
    QPointer<FinanceTxPage> self(this);
    ServiceContainer &services = m_services;
    const Attempt<QList<db::FarmRow>> financeFarms = co_await financeform::readFinanceFarms(services);
    if (!self)
        co_return;
    const QList<db::FarmRow> farms = financeFarms.value.value_or(QList<db::FarmRow>());
    QString failure = financeFarms.failure.value_or(QString());
    bool read = financeFarms.value.has_value();
    QList<db::ChuteSessionRow> sessions;
    std::optional<QString> farm;
    if (read) {
        // The farm asked for when it may be kept, else the first.
        for (const db::FarmRow &row : std::as_const(farms)) {
            if (m_farm && row.id == *m_farm)
                farm = row.id;
        }
        // With no farms at all this leaves farm empty: the sessions are not read, and the page
        // ends up in the NoFarm state rather than Failed.
        if (!farm && !farms.isEmpty())
            farm = farms.first().id;
        try {
            if (farm)
                sessions = services.database()->listChuteSessions(*farm);
        } catch (const std::exception &error) {
            read = false;
            failure = errorText(error);
        }
    }
    if (!read) {
        m_failure = failure;
        m_state = State::Failed;
        render();
        Q_EMIT booted();
        co_return;
    }
    m_farms = farms;
    m_farm = farm;
    m_sessions = sessions;
    // The session list has been replaced, and a session chosen from the old one may not be in it.
    m_session.reset();
    m_state = m_farms.isEmpty() ? State::NoFarm : State::Shown;
    // The boxes are filled before render(), which selects the current farm and session by looking
    // up their ids among the items.
    fillFarms();
    fillSessions();
    render();
    Q_EMIT booted();
}

void FinanceTxPage::fillFarms()
{
    // Clearing and refilling moves the box's current item about. The signals stay blocked
    // meanwhile, and a following render() puts the selection on m_farm.
    const QSignalBlocker quiet(m_farmBox);
    m_farmBox->clear();
    for (const db::FarmRow &farm : std::as_const(m_farms))
        m_farmBox->addItem(farm.name, farm.id);
}

void FinanceTxPage::fillSessions()
{
    const QSignalBlocker quiet(m_sessionBox);
    m_sessionBox->clear();
    // A session reads as its name and number of records, for example "Lote 3 (12)", while the id
    // goes along as item data for chooseSession().
    for (const db::ChuteSessionRow &session : std::as_const(m_sessions))
        m_sessionBox->addItem(session.name + QStringLiteral(" (") + QString::number(session.recordCount)
                                  + QStringLiteral(")"),
                              session.id);
}

void FinanceTxPage::chooseFarm(int index)
{
    const QString id = m_farmBox->itemData(index).toString();
    m_farm = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    // Another farm: its own animals and sessions.
    stopHerdLoad();
    // Stopping the herd read is not enough: turns of makeLines() may be queued and loadSession()
    // may be waiting for its records. The new number makes both of them stop when they resume.
    ++m_linesRun;
    // The lines have to go, since save() would otherwise file the previous farm's animals under
    // the new farm's id.
    m_lineModel->setLines(QList<finance::TxLineInput>());
    m_session.reset();
    m_sessions.clear();
    if (m_farm) {
        try {
            m_sessions = m_services.database()->listChuteSessions(*m_farm);
        } catch (const std::exception &error) {
            // The new farm stays chosen with an empty session list, and its herd can still be
            // loaded.
            snackBar()->showMessage(errorText(error), kSnackDuration);
        }
    }
    fillSessions();
    render();
    recalcPreview();
}

void FinanceTxPage::chooseSession(int index)
{
    const QString id = m_sessionBox->itemData(index).toString();
    m_session = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    render();
}

void FinanceTxPage::loadManual()
{
    // A click while the herd is still loading is ignored, so at most one herd read is under way
    // and m_herdLive is not overwritten while in use.
    if (!m_farm || m_loadingHerd)
        return;
    // Also outdates a loadSession() that is still waiting, whose lines would otherwise replace the
    // herd's later on.
    const int run = ++m_linesRun;
    db::LiveQuery<db::RowSequence<db::CattleRow>> *live = nullptr;
    try {
        live = m_services.database()->watchCattleForFarm(m_farm, std::nullopt, this);
    } catch (const std::exception &error) {
        // Nothing has to be undone here, as m_herdLive and m_loadingHerd are set only after the
        // query exists.
        snackBar()->showMessage(errorText(error), kSnackDuration);
        return;
    }
    // The herd is read over the next turns of the event loop, then made
    // into lines a part per turn: the page stays responsive however large
    // the farm, and shows that it loads (nothing can be saved meanwhile).
    live->setFirstRunInSteps();
    m_herdLive = live;
    m_loadingHerd = true;
    render();
    // Another farm or a session's lines delete this read first (see
    // stopHerdLoad): what comes is current.
    live->readOnce(
        [this, run](const db::RowSequence<db::CattleRow> &herd) {
            // The read has answered, so stopHerdLoad() must no longer delete it. From here on, the
            // run number alone decides whether the lines are still wanted.
            m_herdLive = nullptr;
            // Shared, because each turn of makeLines() is a separate timer callback and they all
            // add to the same set of lines.
            auto lines = std::make_shared<FinanceTxLinesModel::Prepared>(m_lineModel->prepare());
            // Room for every line at once: a list that grows moves every
            // line made so far, a long pause for a large herd.
            lines->reserve(herd.size());
            makeLines(run, herd, 0, lines);
        },
        [this](const QString &message) {
            m_herdLive = nullptr;
            // Cleared before render(), which would otherwise keep the load button busy and saving
            // disabled after the failure. The lines shown before stay.
            m_loadingHerd = false;
            render();
            snackBar()->showMessage(message, kSnackDuration);
            Q_EMIT linesLoaded();
        });
}

// Turns the herd into lines from the index given until the turn's time is used up, then queues a
// call to itself for the rest. The model is untouched until the last row is done, so a load that
// is overtaken leaves no half list behind.
void FinanceTxPage::makeLines(int run, const db::RowSequence<db::CattleRow> &herd, qsizetype from,
                              const std::shared_ptr<FinanceTxLinesModel::Prepared> &lines)
{
    // An outdated run ends silently. It must leave m_loadingHerd alone, as the flag may by now
    // belong to a newer load.
    if (run != m_linesRun)
        return;
    QElapsedTimer turn;
    turn.start();
    const bool sale = m_isSale;
    for (qsizetype at = from; at < herd.size();) {
        // The index moves on before the row is looked at, so at is the next row to read when the
        // turn ends: stopping after row 411 hands 412 to the next turn, and skipped animals aren't
        // visited twice.
        const db::CattleRow &animal = herd.at(at++);
        // A sale takes the animals on the farm; a purchase any but the excluded.
        const bool kept = sale ? animal.status == QLatin1String("active")
                               : animal.status != QLatin1String("excluded");
        if (kept) {
            // The current weight if there is one, else the weight at acquisition, else none.
            const std::optional<double> weight =
                animal.currentWeightKg ? animal.currentWeightKg : animal.acquisitionWeightKg;
            lines->add(finance::TxLineInput{.cattle = animal, .weightKg = weight, .customAmount = {}, .selected = true});
        }
        // The clock is read after a row, so every turn gets at least one done, however slow it is.
        // After the last row no further turn is queued and the code below finishes the load at
        // once.
        if (at < herd.size() && turn.nsecsElapsed() >= kLinesTurnNs) {
            // The rest on the next turn.
            QTimer::singleShot(0, this, [this, run, herd, at, lines] { makeLines(run, herd, at, lines); });
            return;
        }
    }
    // Has to come before the lines are shown, because the render() in there reads the flag to
    // enable saving and to hide the loading hint.
    m_loadingHerd = false;
    showLoadedLines(std::move(*lines));
    Q_EMIT linesLoaded();
}

// Loads the lines from the chosen chute session: the repository's records first, and the local
// ones when that fails or gives none. While it waits the page stays usable, so after the wait it
// checks that it is still the latest load before it changes anything.
QCoro::Task<> FinanceTxPage::loadSession()
{
    if (!m_session) {
        snackBar()->showMessage(QStringLiteral("Escolha a sessão de brete."), kSnackDuration);
        co_return;
    }
    // Ends a herd read under way and clears its flag; the render() below then frees the other load
    // button.
    stopHerdLoad();
    const int run = ++m_linesRun;
    render();
    // Copied before the wait, as the user may choose another session meanwhile and m_session would
    // then name the wrong one.
    const QString sessionId = *m_session;
    const bool sale = m_isSale;
    QPointer<FinanceTxPage> self(this);
    ServiceContainer &services = m_services;

    QList<Json> records;
    bool answered = false;
    try {
        const std::shared_ptr<brete::BreteRepository> brete = services.breteRepository();
        records = co_await brete->listSessionRecords(sessionId);
        // Reached only when the wait ended without an exception, so a failed request leaves the
        // flag false and the local records are read below.
        answered = true;
    } catch (const std::exception &) {
        // The local records stand in.
    }
    // The order matters: with the page gone, m_linesRun can't be read, and the first test keeps
    // the second from running.
    if (!self || run != m_linesRun)
        co_return;

    QList<finance::TxLineInput> lines;
    try {
        const std::shared_ptr<db::AppDatabase> database = services.database();
        if (!answered || records.isEmpty())
            records = localRecordPairs(*database, sessionId);
        // One line per animal, at the place of its first record, with its
        // latest record's weight.
        QHash<QString, qsizetype> places;
        for (const Json &record : std::as_const(records)) {
            const QString animalId = animalIdOf(record);
            if (animalId.isEmpty())
                continue;
            // An animal has to be in the local database to become a line. Records of others are
            // passed over, and if no line is left the user is told to synchronise.
            const std::optional<db::CattleRow> animal = database->getCattle(animalId);
            if (!animal)
                continue;
            // A sale from a session refuses just the two sold statuses, while makeLines() asks for
            // an active animal. A purchase has no status test here.
            if (sale && (animal->status == kSold || animal->status == kSoldSlaughterhouse))
                continue;
            // The weight taken in the chute comes first; the animal's current weight steps in when
            // the record has none that parseMoney can read.
            std::optional<double> weight = finance::parseMoney(moneyInput(member(record, "weight_kg")));
            if (!weight)
                weight = animal->currentWeightKg;
            finance::TxLineInput line{.cattle = *animal, .weightKg = weight, .customAmount = {}, .selected = true};
            const auto place = places.constFind(animalId);
            if (place != places.constEnd()) {
                lines[*place] = std::move(line);
            } else {
                // The size before the append is the index the new line is about to get, so this
                // line has to stay above the append.
                places.insert(animalId, lines.size());
                lines.append(std::move(line));
            }
        }
    } catch (const std::exception &error) {
        // The model hasn't been touched yet, so the lines shown before remain. linesLoaded is sent
        // all the same, to mark the end of the load.
        snackBar()->showMessage(errorText(error), kSnackDuration);
        Q_EMIT linesLoaded();
        co_return;
    }
    // An empty result replaces the old lines too, and the message below then explains the empty
    // list.
    showLoadedLines(lines);
    if (lines.isEmpty())
        snackBar()->showMessage(QStringLiteral("Nenhum animal da sessão no aparelho. Sincronize e tente de novo."),
                                kSnackDuration);
    Q_EMIT linesLoaded();
}

void FinanceTxPage::showLoadedLines(const QList<finance::TxLineInput> &lines)
{
    showLoadedLines(m_lineModel->prepare(lines));
}

void FinanceTxPage::showLoadedLines(FinanceTxLinesModel::Prepared lines)
{
    // Counted before the lines are moved into the model, after which the parameter can't be relied
    // on.
    const bool any = lines.size() > 0;
    m_lineModel->setLines(std::move(lines));
    // Makes the table visible when it has rows. This has to happen before revealLines(), since a
    // hidden widget takes no room in its layout and the positions would be wrong.
    render();
    recalcPreview();
    if (any)
        revealLines();
}

void FinanceTxPage::revealLines()
{
    // The list has just grown: the layouts it asked for run first, so that
    // the positions below are the new ones.
    QWidget *content = m_scroll->widget();
    // Works upwards from the table to the scroll area, so that each parent is laid out after the
    // child whose size it depends on.
    for (QWidget *grown = m_lineView; grown && grown != m_scroll; grown = grown->parentWidget()) {
        if (grown->layout())
            grown->layout()->activate();
    }
    // The scroll area fits its content to the new height and range.
    QEvent fit(QEvent::LayoutRequest);
    // Sent directly rather than posted, so the scroll area has handled it, and the bar has its new
    // range, before the values below are read.
    QCoreApplication::sendEvent(m_scroll, &fit);
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int top = m_linesHeading->mapTo(content, QPoint(0, 0)).y() - kRevealMargin;
    const int firstLinesEnd = m_lineView->mapTo(content, QPoint(0, 0)).y() + FinanceTxLinesView::kHeaderHeight
        + qMin(m_lineModel->rowCount(), kRevealedLines) * FinanceTxLinesView::kRowHeight;
    const int shownTop = bar->value();
    const int shownBottom = shownTop + m_scroll->viewport()->height();
    // Nothing moves if heading and first lines are already in view. With the heading at 900 and
    // the table at 940, top is 892 and the lines end at 1148: a view from 500 to 1200 stays, one
    // from 0 to 700 is scrolled to 892.
    if (top >= shownTop && firstLinesEnd <= shownBottom)
        return;
    // The bar limits the value to its own range, so a list near the end of the page scrolls as far
    // as it can.
    bar->setValue(top);
}

void FinanceTxPage::tickAllLines(bool ticked)
{
    // The change is made by the page and covers the whole list, so the total and the buttons are
    // refreshed here once, as the lineEdited handler does for a single line.
    m_lineModel->setAllSelected(ticked);
    recalcPreview();
    renderLineActions();
}

bool FinanceTxPage::hasEntries() const
{
    // While a save runs, the entries are on their way to the repository and don't count as
    // unsaved, so leave() reports none.
    if (m_saving)
        return false;
    const auto typed = [](const QLineEdit *field) { return !field->text().trimmed().isEmpty(); };
    // The total needs no test of its own, as it can be typed only once m_autoTotal is off. The
    // date is compared with the one the page opened with, so changing it and back counts as no
    // entry, while loaded lines count even if left unedited.
    return typed(m_counterparty) || typed(m_unitPrice) || typed(m_document)
        || !m_notes->toPlainText().trimmed().isEmpty() || m_occurrence.date() != m_startDate
        || m_unit != finance::unit::kHead || !m_autoTotal || (m_isSale && m_saleStatus != kSold)
        || m_lineModel->rowCount() > 0;
}

void FinanceTxPage::leave()
{
    // closed(false) tells the opener that the page was left without saving; save() sends
    // closed(true).
    leaveAfterAsking(this, hasEntries(), [this] { Q_EMIT closed(false); });
}

void FinanceTxPage::applyPricing()
{
    // The three inputs are read afresh on every call, which may be any keystroke in the price or
    // yield field. A price that can't be read leaves unitPrice without a value.
    TxLinePricingInputs inputs;
    inputs.unit = m_unit;
    inputs.unitPrice = finance::parseMoney(m_unitPrice->text());
    // An empty or unreadable yield, as happens halfway through typing, counts as 50. save() falls
    // back on the same number, so the amounts shown and the draft agree.
    inputs.yieldPercent = finance::parseMoney(m_yield->text()).value_or(50.0);
    m_lineModel->setPricing(inputs);
    recalcPreview();
}

void FinanceTxPage::recalcPreview()
{
    // A typed total is left as it is.
    if (!m_autoTotal)
        return;
    m_total->setText(financeui::moneyFieldText(m_lineModel->selectedTotal()));
}

// Deletes the herd read so that neither of its callbacks comes; with none under way the delete
// does nothing. It doesn't reach turns of makeLines() already queued, so a caller has to raise
// m_linesRun as well, as chooseFarm() and loadSession() do. No linesLoaded is sent for the stopped
// load.
void FinanceTxPage::stopHerdLoad()
{
    delete m_herdLive;
    m_herdLive = nullptr;
    m_loadingHerd = false;
}

// Collects the form into a draft, has the repository store it, and closes the page on success.
// Everything is read from the widgets before the wait, so typing during the save doesn't alter
// what is stored.
QCoro::Task<> FinanceTxPage::save()
{
    // Nothing is saved with the herd's lines half made.
    if (!m_farm || m_saving || m_loadingHerd)
        co_return;
    // Set before the wait, so a second click ends at the check above and the entry isn't stored
    // twice.
    m_saving = true;
    render();

    finance::TransactionDraft draft;
    draft.farmId = *m_farm;
    draft.type = m_isSale ? QString(finance::txtype::kSale) : QString(finance::txtype::kPurchase);
    draft.occurredAt = m_occurrence;
    draft.counterparty = m_counterparty->text().trimmed();
    draft.pricingUnit = m_unit;
    draft.saleStatus = m_isSale ? m_saleStatus : QString();
    draft.documentRef = m_document->text().trimmed();
    draft.notes = m_notes->toPlainText().trimmed();
    draft.unitPrice = finance::parseMoney(m_unitPrice->text());
    draft.yieldPercent = finance::parseMoney(m_yield->text()).value_or(50.0);
    // Unticked lines go along too, told apart by their selected flag.
    draft.lines = m_lineModel->lines();
    draft.autoTotal = m_autoTotal;
    // Filled in both modes, since the field shows the sum when the total is automatic; autoTotal
    // says which kind it is.
    draft.definedTotal = finance::parseMoney(m_total->text());
    draft.allocationMode = m_allocationMode;

    QPointer<FinanceTxPage> self(this);
    ServiceContainer &services = m_services;
    const bool sale = m_isSale;
    // This shared pointer lives in the coroutine, so the repository lasts until the save has ended
    // even if the page is closed meanwhile.
    const std::shared_ptr<finance::FinanceRepository> repository =
        services.financeRepository();
    // Gives the failure as a text, or no value when the transaction was stored.
    const std::optional<QString> failure = co_await failureOf(repository->saveTransaction(std::move(draft)));
    if (!self)
        co_return;
    m_saving = false;
    if (!failure) {
        snackBar()->showMessage(sale ? QStringLiteral("Venda salva offline. Sincronize para enviar.")
                                     : QStringLiteral("Compra salva offline. Sincronize para enviar."),
                                kSnackDuration);
        Q_EMIT saveFinished();
        Q_EMIT closed(true);
        co_return;
    }
    // Everything entered stays for another try.
    snackBar()->showMessage(*failure, kSnackDuration);
    render();
    Q_EMIT saveFinished();
}

// Copies the page's state into the widgets and can be called again at any time, as it works from
// the members and the line model alone. Handlers that change a member other widgets depend on must
// call it, or those widgets keep showing the old state.
void FinanceTxPage::render()
{
    m_spinner->setVisible(m_state == State::Loading);
    m_failureView->setVisible(m_state == State::Failed);
    showLine(m_failureText, m_state == State::Failed
                                ? QString(QStringLiteral("Não foi possível ler as fazendas deste aparelho.\n") + m_failure)
                                : QString());
    m_noFarm->setVisible(m_state == State::NoFarm);
    m_scroll->setVisible(m_state == State::Shown);

    // Without a farm, or with an id that isn't in the box, the index is -1 and the box shows no
    // selection. The session box below works the same way.
    const int farmIndex = m_farm ? m_farmBox->findData(*m_farm) : -1;
    if (m_farmBox->currentIndex() != farmIndex) {
        const QSignalBlocker quiet(m_farmBox);
        m_farmBox->setCurrentIndex(farmIndex);
    }
    m_farmBox->setToolTip(m_farmBox->currentText());
    const int sessionIndex = m_session ? m_sessionBox->findData(*m_session) : -1;
    if (m_sessionBox->currentIndex() != sessionIndex) {
        const QSignalBlocker quiet(m_sessionBox);
        m_sessionBox->setCurrentIndex(sessionIndex);
    }
    m_sourceChoice->setValue(m_source);
    m_sessionField->setVisible(m_source == kSession);
    m_loadManualButton->setVisible(m_source != kSession);
    m_loadManualButton->setBusy(m_loadingHerd);

    const int unitIndex = m_unitBox->findData(m_unit);
    if (m_unitBox->currentIndex() != unitIndex) {
        const QSignalBlocker quiet(m_unitBox);
        m_unitBox->setCurrentIndex(unitIndex);
    }
    // The yield matters on screen for the arroba alone. Hiding the field keeps its text, so the
    // value is still there when the user returns to that unit.
    m_yieldField->setVisible(m_unit == finance::unit::kArroba);
    m_totalChoice->setValue(m_autoTotal ? kAuto : kDefined);
    // Read-only stops typing but not setText, so recalcPreview() can go on writing the sum.
    m_total->setReadOnly(m_autoTotal);
    m_total->setToolTip(m_autoTotal ? QStringLiteral("Soma dos animais marcados") : QString());
    m_allocationField->setVisible(!m_autoTotal);
    m_allocationChoice->setValue(m_allocationMode);
    m_saleStatusField->setVisible(m_isSale);
    m_saleStatusChoice->setValue(m_saleStatus);

    const bool hasLines = m_lineModel->rowCount() > 0;
    m_linesHint->setText(m_loadingHerd ? kLoadingLinesHint : kLinesHint);
    // While a herd loads, the hint is shown even above older lines that are still in place.
    m_linesHint->setVisible(!hasLines || m_loadingHerd);
    m_lineView->setVisible(hasLines);
    renderLineActions();

    m_saveButton->setLabel(m_saving ? QStringLiteral("Salvando…")
                                    : QString(QStringLiteral("Salvar ") + (m_isSale ? QStringLiteral("Venda")
                                                                                    : QStringLiteral("Compra"))));
    // The same two flags that save() checks; the farm isn't tested here because the form is hidden
    // when there is none.
    m_saveButton->setAllowed(!m_saving && !m_loadingHerd);
}

// Kept apart from render() so that ticking a line refreshes just these buttons. With 4 of 10 lines
// ticked both are enabled; with all 10 ticked only unticking is, and with none only ticking.
void FinanceTxPage::renderLineActions()
{
    const int lines = m_lineModel->rowCount();
    const int ticked = m_lineModel->selectedCount();
    m_tickAllButton->setVisible(lines > 0);
    m_untickAllButton->setVisible(lines > 0);
    m_tickAllButton->setAllowed(ticked < lines);
    m_untickAllButton->setAllowed(ticked > 0);
}

SnackBar *FinanceTxPage::snackBar()
{
    return SnackBar::orOwn(this);
}

} // namespace bovira
