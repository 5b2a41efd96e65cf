/*
 * Edits one farm's season settings: two dry-season months and five numbers. The constructor builds
 * the form and starts the read of the finance farms; once one is settled on, its stored row and
 * its state are resolved into the settings in force and put in the fields. What was read is kept
 * beside what is shown, so that changes can be told from it. Saving checks the fields, fills empty
 * ones with defaults and hands the whole set to the cocho repository. After a change of state the
 * page is drawn again from its members, not from the widgets.
 */
#include "ui/finance_season_page.h"

#include "data/db/app_database.h"
#include "data/feed/cocho_repository.h"
#include "providers/service_container.h"
#include "ui/finance_form_parts.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/field_grid_layout.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/snack_bar.h"
#include "util/clock.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>


namespace bovira {

namespace {

using namespace financeform;

constexpr int kContentMaxWidth = 640;

// The object name also names the field's error label: "gainDry" gives "gainDryError".
struct NumberFieldInfo
{
    const char *objectName;
    const char *label;
};

// Indexed by Field, so the rows must stand in the enum's order; swapping two would put a label
// over another setting's value.
constexpr std::array<NumberFieldInfo, FinanceSeasonPage::FieldCount> kNumberFieldInfos{{
    {"gainDry", "GMD base na seca (kg/cab/dia)"},
    {"gainWet", "GMD base nas águas"},
    {"factorActive", "Fator cocho ativo"},
    {"factorPaused", "Fator cocho pausado"},
    {"factorNone", "Fator sem cocho"},
}};

// Each item carries its month as data, so the page works with months and not with indexes: May is
// month 5 at index 4.
QComboBox *monthChoice(const char *objectName)
{
    auto *box = new DropDown(objectName);
    for (int month = 1; month <= 12; ++month)
        box->addItem(QString::number(month), month);
    return box;
}

} // namespace

// FieldCount is no field; it shares the last return with FactorNone, so that each path gives a
// value.
double FinanceSeasonPage::defaultValue(Field field)
{
    const gmd::SeasonConfig defaults;
    switch (field) {
    case GainDry:
        return defaults.baseGmdDry;
    case GainWet:
        return defaults.baseGmdWet;
    case FactorActive:
        return defaults.cochoFactorActive;
    case FactorPaused:
        return defaults.cochoFactorPaused;
    case FactorNone:
    case FieldCount:
        break;
    }
    return defaults.cochoFactorNone;
}

// The farm's own settings win over any state. A state is trimmed and put in capitals, so " go "
// reads "Default UF GO"; a blank one gives plain "Default".
QString FinanceSeasonPage::sourceLabel(const gmd::SeasonConfig &config)
{
    if (config.configSource == QLatin1String("farm"))
        return QStringLiteral("Override da fazenda");
    const QString uf = config.uf.trimmed().toUpper();
    if (!uf.isEmpty())
        return QStringLiteral("Default UF ") + uf;
    return QStringLiteral("Default");
}

FinanceSeasonPage::FinanceSeasonPage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent)
    : FinanceFormPage(services, std::move(farmId), parent)
{
    setObjectName(QStringLiteral("financeSeasonPage"));
    // The form must exist before render(), which writes to its widgets; boot() then goes on by
    // itself and draws again when the farms are read.
    buildFrame(QStringLiteral("Estação / GMD"), {buildForm()}, kContentMaxWidth);
    render();
    boot();
}

FinanceSeasonPage::~FinanceSeasonPage() = default;

QWidget *FinanceSeasonPage::buildForm()
{
    m_seasonLine = makeDescription();
    m_seasonLine->setObjectName(QStringLiteral("seasonLine"));
    m_seasonLine->setWordWrap(true);

    m_dryStartChoice = monthChoice("dryStart");
    m_dryEndChoice = monthChoice("dryEnd");
    // activated comes from the user's choice, not from setCurrentIndex(), so drawing the page does
    // not come back here.
    connect(m_dryStartChoice, &QComboBox::activated, this, [this](int index) {
        const QVariant month = m_dryStartChoice->itemData(index);
        // An index without an item has no valid data; the month then stays as it was, and render()
        // puts the box back on it.
        if (month.isValid())
            m_dryStart = month.toInt();
        render();
    });
    connect(m_dryEndChoice, &QComboBox::activated, this, [this](int index) {
        const QVariant month = m_dryEndChoice->itemData(index);
        if (month.isValid())
            m_dryEnd = month.toInt();
        render();
    });

    auto *months = new QWidget;
    auto *monthGrid = new FieldGridLayout(months);
    monthGrid->addWidget(labelledField(QStringLiteral("Início da seca (mês)"), m_dryStartChoice));
    monthGrid->addWidget(labelledField(QStringLiteral("Fim da seca (mês)"), m_dryEndChoice));

    auto *numbers = new QWidget;
    auto *numberGrid = new FieldGridLayout(numbers);
    for (int field = 0; field < FieldCount; ++field) {
        const NumberFieldInfo &info = kNumberFieldInfos[std::size_t(field)];
        QLineEdit *edit = numberField(info.objectName);
        QLabel *error = makeErrorLabel(qPrintable(QLatin1String(info.objectName) + QStringLiteral("Error")));
        m_fields[std::size_t(field)] = edit;
        m_fieldErrors[std::size_t(field)] = error;
        numberGrid->addWidget(labelledField(QString::fromUtf8(info.label), edit, error));
    }

    m_saveButton = new ActionButton(QStringLiteral("filled"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setLabel(QStringLiteral("Salvar"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });

    auto *card = new Card(QMargins(20, 20, 20, 20), 14);
    card->setObjectName(QStringLiteral("formCard"));
    QVBoxLayout *form = card->content();
    form->addWidget(labelledField(QStringLiteral("Fazenda"), buildFarmChoice()));
    form->addWidget(m_seasonLine);
    form->addWidget(months);
    form->addWidget(numbers);
    form->addSpacing(4);
    form->addWidget(m_saveButton);
    return card;
}

QCoro::Task<> FinanceSeasonPage::boot()
{
    // Each boot takes a new number, so that an older one still waiting can tell it was overtaken.
    const int run = ++m_load.run;
    QPointer<FinanceSeasonPage> self(this);
    const Attempt<QList<db::FarmRow>> farms = co_await readFinanceFarms(m_services);
    // The page may be gone after the wait, so self is tested before any member is touched. An
    // overtaken run leaves without a signal.
    if (!self || run != m_load.run)
        co_return;
    m_load.loading = false;
    if (farms.failure) {
        m_load.error = farms.failure;
        render();
        Q_EMIT loaded();
        co_return;
    }
    m_load.error.reset();
    m_load.farms = *farms.value;
    m_load.farmId = settleFarm(m_load.farms, m_load.farmId);
    fillFarmChoice(m_farmChoice, m_load.farms);
    // Needed although loadFarm() draws too: without a selected farm that returns at once, and the
    // ended loading would not show.
    render();
    loadFarm();
    Q_EMIT loaded();
}

void FinanceSeasonPage::loadFarm()
{
    if (!m_load.farmId)
        return;
    std::optional<db::FarmRow> farm;
    std::optional<db::FarmSeasonConfigRow> row;
    // Both reads go into locals first, so a failure in either leaves the months, fields and read
    // values untouched.
    try {
        const std::shared_ptr<db::AppDatabase> database = m_services.database();
        farm = database->getFarm(*m_load.farmId);
        row = database->getSeasonConfig(*m_load.farmId);
    } catch (const std::exception &error) {
        m_load.error = errorText(error);
        render();
        return;
    }
    const gmd::SeasonConfig config = gmd::resolveSeasonConfig(farm ? farm->state : QString(), row);
    m_dryStart = config.dryStartMonth;
    m_dryEnd = config.dryEndMonth;
    // In the order of Field, because the loop below pairs values and fields by index.
    const std::array<double, FieldCount> values{config.baseGmdDry, config.baseGmdWet, config.cochoFactorActive,
                                                config.cochoFactorPaused, config.cochoFactorNone};
    for (int field = 0; field < FieldCount; ++field) {
        // The text is kept, not the number: hasEntries() compares with what the field showed, so
        // rounding in the display does not count as a change.
        m_readTexts[std::size_t(field)] = numberText(values[std::size_t(field)]);
        m_fields[std::size_t(field)]->setText(m_readTexts[std::size_t(field)]);
        showLine(m_fieldErrors[std::size_t(field)], QString());
    }
    m_readDryStart = m_dryStart;
    m_readDryEnd = m_dryEnd;
    m_source = sourceLabel(config);
    render();
}

// Texts are compared, not values, so the same number written another way counts as a change, while
// spaces around it do not. During a save nothing counts as entered.
bool FinanceSeasonPage::hasEntries() const
{
    if (m_saving)
        return false;
    for (int field = 0; field < FieldCount; ++field) {
        if (m_fields[std::size_t(field)]->text().trimmed() != m_readTexts[std::size_t(field)])
            return true;
    }
    return m_dryStart != m_readDryStart || m_dryEnd != m_readDryEnd;
}

void FinanceSeasonPage::farmChosen()
{
    loadFarm();
}

void FinanceSeasonPage::render()
{
    renderFrame();
    {
        // The boxes are set from the members without signals. A month outside 1 to 12 is not
        // found, which gives index -1 and an empty box.
        const QSignalBlocker quietStart(m_dryStartChoice);
        const QSignalBlocker quietEnd(m_dryEndChoice);
        m_dryStartChoice->setCurrentIndex(m_dryStartChoice->findData(m_dryStart));
        m_dryEndChoice->setCurrentIndex(m_dryEndChoice->findData(m_dryEnd));
    }
    renderSeasonLine();
    m_saveButton->setLabel(m_saving ? QStringLiteral("Salvando…") : QStringLiteral("Salvar"));
    m_saveButton->setAllowed(!m_saving);
}

void FinanceSeasonPage::renderSeasonLine()
{
    // Uses the months now chosen, saved or not, so the season named here follows the boxes at
    // once; the source stays that of the last read.
    const bool dry = gmd::isDrySeason(Clock::current().todayLocal(), m_dryStart, m_dryEnd);
    m_seasonLine->setText(QStringLiteral("Fonte atual: ") + m_source + QStringLiteral(" · agora: ")
                          + (dry ? QStringLiteral("seca") : QStringLiteral("águas")));
}

QCoro::Task<> FinanceSeasonPage::save()
{
    // Also stops a second click while a save runs. saveFinished is emitted on this way out too, so
    // whoever waits for it is not left waiting.
    if (!m_load.farmId || m_saving) {
        Q_EMIT saveFinished();
        co_return;
    }
    // An empty field takes its default; one that does not read is not taken
    // for empty.
    std::array<double, FieldCount> values{};
    bool readable = true;
    // Goes through all fields even after a bad one, so that each shows or clears its own error.
    for (int field = 0; field < FieldCount; ++field) {
        const QString text = m_fields[std::size_t(field)]->text();
        const bool ok = isEmptyOrNumber(text);
        showLine(m_fieldErrors[std::size_t(field)], ok ? QString() : kInvalidNumber);
        readable = readable && ok;
        // An unreadable text gets the default here as well, but the check below returns before it
        // could be saved.
        values[std::size_t(field)] = readNumber(text).value_or(defaultValue(Field(field)));
    }
    if (!readable) {
        Q_EMIT saveFinished();
        co_return;
    }
    setSaving(true);
    feed::SeasonSettings season;
    season.farmId = *m_load.farmId;
    season.dryStartMonth = m_dryStart;
    season.dryEndMonth = m_dryEnd;
    season.baseGmdDry = values[GainDry];
    season.baseGmdWet = values[GainWet];
    season.cochoFactorActive = values[FactorActive];
    season.cochoFactorPaused = values[FactorPaused];
    season.cochoFactorNone = values[FactorNone];

    // Held in a local so that the repository lives on through the wait below.
    const std::shared_ptr<feed::CochoRepository> cocho = m_services.cochoRepository();
    co_await finishSave(failureOf(cocho->saveSeason(std::move(season))),
                        QStringLiteral("Estação salva offline. Sincronize para enviar."));
}

} // namespace bovira
