#include "ui/settings_page.h"

#include "config/bovira_theme.h"
#include "data/auth/auth_repository.h"
#include "data/db/app_database.h"
#include "data/scale/scale_preferences.h"
#include "data/settings/app_preferences.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "ui/create_farm_page.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/language_selector.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/errors.h"
#include "util/locale_codes.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace bovira {

namespace {

using namespace std::chrono_literals;

// A check box drawn as an on/off switch: a rounded track with a knob.
class SwitchBox : public QCheckBox
{
public:
    explicit SwitchBox(const char *objectName)
    {
        setObjectName(QLatin1String(objectName));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {46, 28}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool on = isChecked();
        const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
        const qreal radius = track.height() / 2;
        QColor fill = on ? BoviraTheme::kPrimary : BoviraTheme::surface2Of(this);
        QColor knob = on ? BoviraTheme::kOnPrimary : BoviraTheme::mutedOf(this);
        if (!isEnabled()) {
            fill.setAlphaF(0.4f);
            knob.setAlphaF(0.6f);
        }
        painter.setPen(on ? Qt::NoPen : QPen(BoviraTheme::mutedOf(this), 1.5));
        painter.setBrush(fill);
        painter.drawRoundedRect(track, radius, radius);
        const qreal diameter = track.height() - 6;
        const qreal x = on ? track.right() - 3 - diameter : track.left() + 3;
        painter.setPen(Qt::NoPen);
        painter.setBrush(knob);
        painter.drawEllipse(QRectF(x, track.top() + 3, diameter, diameter));
    }
};

QLabel *makeDescription(const QString &text = {})
{
    QLabel *label = makeCaption(text);
    label->setProperty("role", QStringLiteral("muted"));
    label->setProperty("description", true);
    return label;
}

QLabel *makeCardTitle(const char *objectName)
{
    QLabel *label = makeCaption();
    label->setObjectName(QLatin1String(objectName));
    label->setProperty("cardTitle", true);
    return label;
}

QString cssColor(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

} // namespace

SettingsPage::SettingsPage(ServiceContainer &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_back(new QToolButton)
    , m_title(makeTitleLabel())
    , m_loadingSpinner(new Spinner(32))
    , m_scroll(new QScrollArea)
    , m_intro(makeDescription())
    , m_themeTitle(makeCardTitle("themeTitle"))
    , m_themeDescription(makeDescription())
    , m_themeChoice(new SegmentedChoice)
    , m_languageTitle(makeCardTitle("languageTitle"))
    , m_languageDescription(makeDescription())
    , m_languageSelector(new LanguageSelector)
    , m_earTitle(makeCardTitle("visualTagTitle"))
    , m_earChoice(new SegmentedChoice)
    , m_farmsTitle(makeCardTitle("farmsTitle"))
    , m_farmLines(new QVBoxLayout)
    , m_createFarm(new ActionButton(QStringLiteral("filled")))
    , m_autoFillSwitch(new SwitchBox("autoFillSwitch"))
    , m_minFilterSwitch(new SwitchBox("minFilterSwitch"))
    , m_minFilterSubtitle(makeDescription())
    , m_minKgRow(new QWidget)
    , m_minKgField(new QLineEdit)
    , m_saveMinKg(new ActionButton(QStringLiteral("filled")))
    , m_autoConnectSwitch(new SwitchBox("autoConnectSwitch"))
    , m_snackBar(new SnackBar(this))
    , m_ear(VisualTagEar::Left)
    , m_theme(ThemeMode::System)
    , m_language(QStringLiteral("pt-BR"))
{
    setObjectName(QStringLiteral("settingsPage"));

    // The app bar: back, then the title.
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("appBar"));
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setAutoRaise(true);
    m_back->setIconSize(QSize(24, 24));
    m_back->setCursor(Qt::PointingHandCursor);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(20);
    m_title->setFont(titleFont);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 16, 8);
    barLayout->setSpacing(8);
    barLayout->addWidget(m_back);
    barLayout->addWidget(m_title, 1);

    // 1. Theme.
    m_themeChoice->setObjectName(QStringLiteral("themeChoice"));
    m_themeChoice->addSegment(ThemeMode::Dark, QString(), QStringLiteral("dark_mode"));
    m_themeChoice->addSegment(ThemeMode::Light, QString(), QStringLiteral("light_mode"));
    m_themeChoice->addSegment(ThemeMode::System, QString(), QStringLiteral("settings_suggest"));
    QVBoxLayout *themeContent = nullptr;
    QFrame *themeCard = makeCard(m_themeTitle, themeContent);
    themeCard->setObjectName(QStringLiteral("themeCard"));
    themeContent->addWidget(m_themeDescription);
    themeContent->addWidget(m_themeChoice);

    // 2. Language.
    QVBoxLayout *languageContent = nullptr;
    QFrame *languageCard = makeCard(m_languageTitle, languageContent);
    languageCard->setObjectName(QStringLiteral("languageCard"));
    languageContent->addWidget(m_languageDescription);
    languageContent->addWidget(m_languageSelector);

    // 3. Visual tag.
    m_earChoice->setObjectName(QStringLiteral("earChoice"));
    m_earChoice->addSegment(VisualTagEar::Left, QString());
    m_earChoice->addSegment(VisualTagEar::Right, QString());
    m_earChoice->addSegment(VisualTagEar::Both, QString());
    QVBoxLayout *earContent = nullptr;
    QFrame *earCard = makeCard(m_earTitle, earContent);
    earCard->setObjectName(QStringLiteral("visualTagCard"));
    earContent->addWidget(m_earChoice);

    // 4. Farms.
    m_farmLines->setContentsMargins(0, 0, 0, 0);
    m_farmLines->setSpacing(0);
    m_createFarm->setObjectName(QStringLiteral("createFarmButton"));
    QVBoxLayout *farmsContent = nullptr;
    QFrame *farmsCard = makeCard(m_farmsTitle, farmsContent);
    farmsCard->setObjectName(QStringLiteral("farmsCard"));
    farmsContent->addLayout(m_farmLines);
    farmsContent->addSpacing(14 - farmsContent->spacing());
    farmsContent->addWidget(m_createFarm);

    // 5. Scale (Portuguese only).
    QLabel *scaleTitle = makeCardTitle("scaleTitle");
    scaleTitle->setText(QStringLiteral("Balança (Tru-Test S3)"));
    QLabel *scaleDescription = makeDescription(
        QStringLiteral("A S3 muitas vezes não manda 0 kg (fica residual ~5 kg). O filtro evita preencher o campo de "
                       "peso no Brete com esse residual. Só afeta o auto-preenchimento — o botão REC continua "
                       "gravando o que estiver no campo."));
    m_minFilterSubtitle->setObjectName(QStringLiteral("minFilterSubtitle"));
    m_minKgField->setObjectName(QStringLiteral("minKgField"));
    m_minKgField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_minKgField->setText(formatKg(m_minKg));
    QLabel *minKgCaption = makeCaption(QStringLiteral("Limiar mínimo (kg)"));
    minKgCaption->setObjectName(QStringLiteral("minKgCaption"));
    minKgCaption->setBuddy(m_minKgField);
    QLabel *minKgHelper = makeDescription(QStringLiteral("Padrão 15. Residual típico abaixo de 10 kg"));
    minKgHelper->setObjectName(QStringLiteral("minKgHelper"));
    m_saveMinKg->setObjectName(QStringLiteral("saveMinKgButton"));
    m_saveMinKg->setLabel(QStringLiteral("Salvar"));
    m_minKgRow->setObjectName(QStringLiteral("minKgRow"));
    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(4);
    fieldColumn->addWidget(minKgCaption);
    fieldColumn->addWidget(m_minKgField);
    fieldColumn->addWidget(minKgHelper);
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    buttonColumn->setSpacing(0);
    // The button's top sits 4 pixels below the field's.
    buttonColumn->addSpacing(minKgCaption->sizeHint().height() + fieldColumn->spacing() + 4);
    buttonColumn->addWidget(m_saveMinKg);
    buttonColumn->addStretch();
    auto *minKgLayout = new QHBoxLayout(m_minKgRow);
    minKgLayout->setContentsMargins(0, 8, 0, 0);
    minKgLayout->setSpacing(10);
    minKgLayout->addLayout(fieldColumn, 1);
    minKgLayout->addLayout(buttonColumn);

    QVBoxLayout *scaleContent = nullptr;
    QFrame *scaleCard = makeCard(scaleTitle, scaleContent);
    scaleCard->setObjectName(QStringLiteral("scaleCard"));
    scaleContent->addWidget(scaleDescription);
    scaleContent->addSpacing(4 - scaleContent->spacing());
    scaleContent->addWidget(makeSwitchRow(
        m_autoFillSwitch, makeCaption(QStringLiteral("Auto-preencher peso estável")),
        makeDescription(QStringLiteral("Quando a balança estabilizar, copia o kg para o campo do Brete"))));
    scaleContent->addWidget(makeSwitchRow(m_minFilterSwitch,
                                          makeCaption(QStringLiteral("Filtrar residual (limiar mínimo)")),
                                          m_minFilterSubtitle));
    scaleContent->addWidget(m_minKgRow);
    scaleContent->addWidget(makeSwitchRow(
        m_autoConnectSwitch, makeCaption(QStringLiteral("Reconectar balança ao abrir Brete")),
        makeDescription(QStringLiteral("Usa o último device S3 pareado neste aparelho"))));

    // The scrolling body: the introduction, then the cards.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(24, 16, 24, 32);
    list->setSpacing(16);
    m_intro->setObjectName(QStringLiteral("intro"));
    list->addWidget(m_intro);
    list->addSpacing(20 - list->spacing());
    for (QFrame *card : {themeCard, languageCard, earCard, farmsCard, scaleCard})
        list->addWidget(card);
    list->addStretch();
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(content);

    m_loadingSpinner->setObjectName(QStringLiteral("loadingSpinner"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(bar);
    page->addWidget(m_loadingSpinner, 1, Qt::AlignCenter);
    page->addWidget(m_scroll, 1);

    connect(m_back, &QToolButton::clicked, this, &SettingsPage::closeRequested);
    connect(m_themeChoice, &SegmentedChoice::valueChosen, this, &SettingsPage::setTheme);
    connect(m_earChoice, &SegmentedChoice::valueChosen, this, &SettingsPage::setVisualEar);
    connect(m_languageSelector, &LanguageSelector::languageChosen, this,
            [this](const QString &code) { setLanguage(code); });
    connect(m_createFarm, &QPushButton::clicked, this, &SettingsPage::openCreateFarm);
    connect(m_autoFillSwitch, &QCheckBox::clicked, this, &SettingsPage::setScaleAutoFill);
    connect(m_minFilterSwitch, &QCheckBox::clicked, this, &SettingsPage::setScaleMinFilter);
    connect(m_autoConnectSwitch, &QCheckBox::clicked, this, &SettingsPage::setScaleAutoConnect);
    connect(m_saveMinKg, &QPushButton::clicked, this, &SettingsPage::saveScaleMinKg);
    connect(m_minKgField, &QLineEdit::returnPressed, this, &SettingsPage::saveScaleMinKg);
    connect(&m_services.localePreference(), &StateCellBase::changed, this, &SettingsPage::retranslate);

    restyle();
    retranslate();
    renderFarms();
    load();
}

QString SettingsPage::formatKg(double kg)
{
    if (kg == 0)
        return QStringLiteral("0"); // never "-0"
    return QString::number(kg, 'f', kg == std::floor(kg) ? 0 : 1);
}

QFrame *SettingsPage::makeCard(QLabel *title, QVBoxLayout *&content)
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    content = new QVBoxLayout(card);
    content->setContentsMargins(18, 16, 18, 16);
    content->setSpacing(8);
    content->addWidget(title);
    return card;
}

QWidget *SettingsPage::makeSwitchRow(QCheckBox *toggle, QLabel *title, QLabel *subtitle)
{
    auto *row = new QWidget;
    row->setObjectName(toggle->objectName() + QStringLiteral("Row"));
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    layout->addLayout(texts, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

template <typename Store>
void SettingsPage::store(Store &&write)
{
    try {
        write();
    } catch (const std::exception &error) {
        m_snackBar->showMessage(errorText(error));
    }
}

QCoro::Task<> SettingsPage::load()
{
    const int run = ++m_loadRun;
    m_loading = true;
    render();

    QList<db::FarmRow> farms;
    try {
        farms = m_services.database()->listFarms();
    } catch (const std::exception &) {
        // An unreadable database shows no farms; the preferences still load.
    }
    const QString ear = m_services.appPreferences().visualTagEar();
    const QString theme = m_services.appPreferences().themeMode();
    QString language = m_services.appPreferences().preferredLanguage().value_or(
        LocaleCodes::normalize(m_services.localePreference().value()));

    // The container outlives the page; the account's language is kept even
    // when the page has closed in the meantime.
    ServiceContainer &services = m_services;
    QPointer<SettingsPage> self(this);
    const std::optional<QString> account = co_await services.authRepository().fetchPreferredLanguage();
    std::optional<QString> storeFailure;
    if (account) {
        language = *account;
        try {
            services.appPreferences().setPreferredLanguage(language);
        } catch (const std::exception &error) {
            storeFailure = errorText(error);
        }
    }
    if (!self || run != m_loadRun)
        co_return;
    if (storeFailure)
        m_snackBar->showMessage(*storeFailure);

    ScalePreferences &scale = m_services.scalePreferences();
    const bool minFilterOn = scale.minAutoFillEnabled();
    const double minKg = scale.minAutoFillKg();
    const bool autoFill = scale.autoFillStable();
    const bool autoConnect = scale.autoConnect();

    m_services.visualTagEar().set(ear);
    m_services.themePreference().set(theme);
    m_services.localePreference().set(language);
    m_minKgField->setText(formatKg(minKg));
    m_farms = farms;
    m_ear = ear;
    m_theme = theme;
    m_language = language;
    m_minFilterOn = minFilterOn;
    m_minKg = minKg;
    m_autoFill = autoFill;
    m_autoConnect = autoConnect;
    m_loading = false;
    renderFarms();
    render();
    Q_EMIT loaded();
}

void SettingsPage::setTheme(const QString &value)
{
    m_theme = value;
    render();
    m_services.themePreference().set(value);
    store([this, &value] { m_services.appPreferences().setThemeMode(value); });
}

QCoro::Task<> SettingsPage::setLanguage(QString code)
{
    const QString normalized = LocaleCodes::normalize(code);
    // The confirmation speaks the language in force before the change.
    const AppLocalizations &before = appLocalizationsFor(m_services.localePreference().value());
    const QString savedText = before.languageSaved();
    const QString failedText = before.languageSaveFailed();

    m_language = normalized;
    m_savingLanguage = true;
    render();
    m_services.localePreference().set(normalized);
    store([this, &normalized] { m_services.appPreferences().setPreferredLanguage(normalized); });

    QPointer<SettingsPage> self(this);
    bool saved = true;
    try {
        co_await m_services.authRepository().patchPreferredLanguage(normalized);
    } catch (const std::exception &) {
        // The server's own text is not shown; the local choice stays.
        saved = false;
    }
    if (!self)
        co_return;
    m_savingLanguage = false;
    render();
    m_snackBar->showMessage(saved ? savedText : failedText);
    Q_EMIT languageSaveFinished();
}

void SettingsPage::setVisualEar(const QString &value)
{
    m_ear = value;
    render();
    m_services.visualTagEar().set(value);
    store([this, &value] { m_services.appPreferences().setVisualTagEar(value); });
}

void SettingsPage::setScaleAutoFill(bool on)
{
    m_autoFill = on;
    render();
    store([this, on] { m_services.scalePreferences().setAutoFillStable(on); });
}

void SettingsPage::setScaleMinFilter(bool on)
{
    m_minFilterOn = on;
    render();
    store([this, on] { m_services.scalePreferences().setMinAutoFillEnabled(on); });
}

void SettingsPage::setScaleAutoConnect(bool on)
{
    m_autoConnect = on;
    render();
    store([this, on] { m_services.scalePreferences().setAutoConnect(on); });
}

void SettingsPage::saveScaleMinKg()
{
    double kg = 0;
    try {
        kg = ScalePreferences::parseMinAutoFillKg(m_minKgField->text());
        m_services.scalePreferences().setMinAutoFillKg(kg);
    } catch (const ArgumentError &refused) {
        m_snackBar->showMessage(refused.message(), 4s);
        return;
    } catch (const std::exception &error) {
        m_snackBar->showMessage(errorText(error));
        return;
    }
    m_minKg = kg;
    render();
    m_snackBar->showMessage(kg == 0 ? QStringLiteral("Limiar 0 kg (qualquer peso estável preenche).")
                                    : QString(QStringLiteral("Limiar residual: ") + formatKg(kg) + QStringLiteral(" kg.")));
}

void SettingsPage::openCreateFarm()
{
    PageStack *stack = PageStack::of(this);
    if (!stack)
        return;
    auto *page = new CreateFarmPage(m_services.farmRepository(), true);
    connect(page, &CreateFarmPage::closeRequested, this, [this, page] { closeCreateFarm(page); });
    connect(page, &CreateFarmPage::farmCreated, this, [this, page] { closeCreateFarm(page); });
    connect(page, &CreateFarmPage::snackBarRequested, this,
            [this](const QString &text) { m_snackBar->showMessage(text); });
    stack->push(page);
}

void SettingsPage::closeCreateFarm(QWidget *page)
{
    // Once closed, nothing more of that page is heard here.
    page->disconnect(this);
    PageStack *stack = PageStack::of(this);
    if (stack && stack->top() == page)
        stack->pop();
    load();
}

void SettingsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (!m_restyling && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange))
        restyle();
}

void SettingsPage::restyle()
{
    const QColor border = BoviraTheme::borderOf(this);
    QString sheet;
    sheet += QStringLiteral("QFrame#appBar { background: %1; border: none; border-bottom: 1px solid %2; }\n")
                 .arg(cssColor(BoviraTheme::surfaceOf(this)), cssColor(border));
    sheet += QStringLiteral("QToolButton#backButton { border: none; background: transparent; padding: 6px;"
                            " border-radius: 18px; }\n"
                            "QToolButton#backButton:hover { background: %1; }\n")
                 .arg(cssColor(BoviraTheme::surface2Of(this)));
    sheet += QStringLiteral("QLabel[cardTitle=\"true\"] { color: %1; font-size: 16px; font-weight: 700; }\n")
                 .arg(cssColor(BoviraTheme::kPrimary));
    sheet += QStringLiteral("QLabel[description=\"true\"] { font-size: 13px; }\n");
    sheet += QStringLiteral("QLabel[farmLine=\"true\"] { font-weight: 600; padding: 10px 0px; border: none;"
                            " border-bottom: 1px solid %1; }\n")
                 .arg(cssColor(border));
    sheet += QStringLiteral("QScrollArea#settingsScroll, QWidget#settingsContent { background: transparent; }\n");
    m_restyling = true;
    if (sheet != styleSheet())
        setStyleSheet(sheet);
    m_back->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back"), BoviraTheme::onSurfaceOf(this), 24));
    m_createFarm->setLeadingIcon(MaterialIcons::icon(QStringLiteral("add"), BoviraTheme::kOnPrimary, 18));
    m_restyling = false;
}

void SettingsPage::retranslate()
{
    const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
    m_title->setText(texts.settings());
    m_intro->setText(texts.settingsIntro());
    m_themeTitle->setText(texts.themeTitle());
    m_themeDescription->setText(texts.themeDescription());
    m_themeChoice->setSegmentLabel(ThemeMode::Dark, texts.themeDark());
    m_themeChoice->setSegmentLabel(ThemeMode::Light, texts.themeLight());
    m_themeChoice->setSegmentLabel(ThemeMode::System, texts.themeSystem());
    m_languageTitle->setText(texts.languageTitle());
    m_languageDescription->setText(texts.languageDescription());
    m_languageSelector->retranslate(texts);
    m_earTitle->setText(texts.visualTagTitle());
    m_earChoice->setSegmentLabel(VisualTagEar::Left, texts.earLeft());
    m_earChoice->setSegmentLabel(VisualTagEar::Right, texts.earRight());
    m_earChoice->setSegmentLabel(VisualTagEar::Both, texts.earBoth());
    m_farmsTitle->setText(texts.farmsTitle());
    m_createFarm->setLabel(texts.createFarm());
    render();
}

void SettingsPage::render()
{
    m_loadingSpinner->setVisible(m_loading);
    m_scroll->setVisible(!m_loading);
    m_themeChoice->setValue(m_theme);
    m_earChoice->setValue(m_ear);
    m_languageSelector->setValue(m_language);
    m_languageSelector->setBusy(m_savingLanguage);
    m_autoFillSwitch->setChecked(m_autoFill);
    m_minFilterSwitch->setChecked(m_minFilterOn);
    m_autoConnectSwitch->setChecked(m_autoConnect);
    m_minFilterSubtitle->setText(
        m_minFilterOn ? QString(QStringLiteral("Ignora pesos estáveis abaixo de ") + formatKg(m_minKg) + QStringLiteral(" kg"))
                      : QStringLiteral("Desligado — qualquer peso estável pode preencher o campo"));
    m_minKgRow->setVisible(m_minFilterOn);
}

void SettingsPage::renderFarms()
{
    while (QLayoutItem *item = m_farmLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_farms.isEmpty()) {
        QLabel *none = makeDescription(QStringLiteral("—"));
        none->setObjectName(QStringLiteral("noFarms"));
        m_farmLines->addWidget(none);
        return;
    }
    for (const db::FarmRow &farm : std::as_const(m_farms)) {
        QStringList parts{farm.name};
        if (!farm.state.isEmpty())
            parts << farm.state;
        if (!farm.code.isEmpty())
            parts << farm.code;
        QLabel *line = makeCaption(parts.join(QStringLiteral(" · ")));
        line->setObjectName(QStringLiteral("farmLine"));
        line->setProperty("farmLine", true);
        m_farmLines->addWidget(line);
    }
}

} // namespace bovira
