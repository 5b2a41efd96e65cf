/*
 * Builds the settings page as a scrolling column of cards and keeps four things in step: the
 * page's fields, its widgets, the shared preference cells and the stored preferences. load() reads
 * the stored values and the account's language, then publishes them to cells and fields. Most
 * setters change the field first, call render() to copy the fields into the widgets, and then
 * write the preference, so a failed write is reported but does not undo the choice. retranslate()
 * refills the translated texts and ends in render(), so both need the widgets of all the cards to
 * exist. Two tasks wait on the account and check that the page still exists before touching it
 * again.
 */
#include "ui/settings_page.h"

#include "config/bovira_theme.h"
#include "data/auth/auth_repository.h"
#include "data/db/app_database.h"
#include "data/scale/scale_preferences.h"
#include "data/settings/app_preferences.h"
#include "data/updates/windows_updater.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/card.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/language_selector.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/switch_row.h"
#include "ui/widgets/windows_update_settings_body.h"
#include "util/errors.h"
#include "util/locale_codes.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <initializer_list>

namespace bovira {

namespace {

using namespace std::chrono_literals;

// A card of the page: `title`, then `parts` under it.
Card *makeSettingsCard(const char *objectName, QLabel *title, std::initializer_list<QWidget *> parts = {})
{
    // Callers that want a different gap after some part add the difference between that gap and
    // this card's own spacing.
    auto *card = new Card(QMargins(18, 16, 18, 16), 8);
    card->setObjectName(QLatin1String(objectName));
    card->content()->addWidget(title);
    for (QWidget *part : parts)
        card->content()->addWidget(part);
    return card;
}

QLabel *makeNamedCardTitle(const char *objectName)
{
    QLabel *label = makeCardTitle();
    label->setObjectName(QLatin1String(objectName));
    return label;
}

} // namespace

SettingsPage::SettingsPage(ServiceContainer &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
    , m_ear(VisualTagEar::Left)
    , m_theme(ThemeMode::System)
    , m_language(QStringLiteral("pt-BR"))
{
    setObjectName(QStringLiteral("settingsPage"));
    m_snackBar = new SnackBar(this);
    m_loadingSpinner = new Spinner(32);
    m_loadingSpinner->setObjectName(QStringLiteral("loadingSpinner"));

    QWidget *bar = buildAppBar();
    m_scroll = buildBody({buildThemeCard(), buildLanguageCard(), buildVisualTagCard(), buildFarmsCard(),
                          buildScaleCard(),
                          buildUpdatesCard()});
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(bar);
    // The spinner and the scroll area share the same stretch because render() shows just one of
    // them at a time.
    page->addWidget(m_loadingSpinner, 1, Qt::AlignCenter);
    page->addWidget(m_scroll, 1);

    // Must follow the card builders, since it connects the widgets they store in members. The
    // backup button is not among them: buildBackupCard() connects its own.
    connectControls();
    // The backup card closes the list, under every other card.
    auto *cards = static_cast<QVBoxLayout *>(m_scroll->widget()->layout());
    // The last item is the stretch added by buildBody(), so count() - 1 puts the card just above
    // it. With the introduction, its spacer, six cards and the stretch there are 9 items, and the
    // card goes in at index 8.
    cards->insertWidget(cards->count() - 1, buildBackupCard());
    // The segments and most titles are created without text and get it here. It has to run after
    // the backup card is built, because it also sets that card's title and button label.
    retranslate();
    renderFarms();
    // The task is not awaited: the constructor returns while the account's language may still be
    // on its way, and the spinner covers the page until then.
    load();
}

QWidget *SettingsPage::buildAppBar()
{
    // Back, then the title.
    m_back = makeBackButton();
    m_title = makeTitleLabel();
    return makeAppBar(m_back, m_title);
}

Card *SettingsPage::buildThemeCard()
{
    m_themeTitle = makeNamedCardTitle("themeTitle");
    m_themeDescription = makeDescription();
    m_themeChoice = new SegmentedChoice;
    m_themeChoice->setObjectName(QStringLiteral("themeChoice"));
    // Segments start with empty labels; retranslate() finds each one again by the value given
    // here.
    m_themeChoice->addSegment(ThemeMode::Dark, QString(), QStringLiteral("dark_mode"));
    m_themeChoice->addSegment(ThemeMode::Light, QString(), QStringLiteral("light_mode"));
    m_themeChoice->addSegment(ThemeMode::System, QString(), QStringLiteral("settings_suggest"));
    return makeSettingsCard("themeCard", m_themeTitle, {m_themeDescription, m_themeChoice});
}

Card *SettingsPage::buildLanguageCard()
{
    m_languageTitle = makeNamedCardTitle("languageTitle");
    m_languageDescription = makeDescription();
    m_languageSelector = new LanguageSelector;
    return makeSettingsCard("languageCard", m_languageTitle, {m_languageDescription, m_languageSelector});
}

Card *SettingsPage::buildVisualTagCard()
{
    m_earTitle = makeNamedCardTitle("visualTagTitle");
    m_earChoice = new SegmentedChoice;
    m_earChoice->setObjectName(QStringLiteral("earChoice"));
    m_earChoice->addSegment(VisualTagEar::Left, QString());
    m_earChoice->addSegment(VisualTagEar::Right, QString());
    m_earChoice->addSegment(VisualTagEar::Both, QString());
    return makeSettingsCard("visualTagCard", m_earTitle, {m_earChoice});
}

Card *SettingsPage::buildFarmsCard()
{
    m_farmsTitle = makeNamedCardTitle("farmsTitle");
    m_farmLines = new QVBoxLayout;
    m_farmLines->setContentsMargins(0, 0, 0, 0);
    m_farmLines->setSpacing(0);
    m_createFarm = new ActionButton(QStringLiteral("filled"));
    m_createFarm->setObjectName(QStringLiteral("createFarmButton"));
    m_createFarm->setLeadingIcon(MaterialIcons::icon(QStringLiteral("add"), BoviraTheme::kOnPrimary, 18));
    Card *card = makeSettingsCard("farmsCard", m_farmsTitle);
    // renderFarms() empties and refills this inner layout on its own, so the title and the button
    // around it stay in place.
    card->content()->addLayout(m_farmLines);
    // The layout still puts its own spacing once between the farm lines and the button, so only
    // what is lacking to 14 is added.
    card->content()->addSpacing(14 - card->content()->spacing());
    card->content()->addWidget(m_createFarm);
    return card;
}

Card *SettingsPage::buildScaleCard()
{
    // Portuguese only.
    QLabel *title = makeNamedCardTitle("scaleTitle");
    title->setText(QStringLiteral("Balança (Tru-Test S3)"));
    QLabel *description = makeDescription(
        QStringLiteral("A S3 muitas vezes não manda 0 kg (fica residual ~5 kg). O filtro evita preencher o campo de "
                       "peso no Brete com esse residual. Só afeta o auto-preenchimento — o botão REC continua "
                       "gravando o que estiver no campo."));
    auto *autoFill = new SwitchRow(QStringLiteral("autoFillSwitch"), QStringLiteral("Auto-preencher peso estável"),
                                   QStringLiteral("Quando a balança estabilizar, copia o kg para o campo do Brete"));
    // The toggle is kept so that render() can set it and connectControls() can listen to it; the
    // row around it needs no further access.
    m_autoFillSwitch = autoFill->toggle();
    auto *minFilter = new SwitchRow(QStringLiteral("minFilterSwitch"),
                                    QStringLiteral("Filtrar residual (limiar mínimo)"));
    m_minFilterSwitch = minFilter->toggle();
    // This row is made without a description text because render() writes one that depends on the
    // switch and on the current minimum.
    m_minFilterSubtitle = minFilter->description();
    m_minFilterSubtitle->setObjectName(QStringLiteral("minFilterSubtitle"));
    auto *autoConnect = new SwitchRow(QStringLiteral("autoConnectSwitch"),
                                      QStringLiteral("Reconectar balança ao abrir Brete"),
                                      QStringLiteral("Usa o último device S3 pareado neste aparelho"));
    m_autoConnectSwitch = autoConnect->toggle();

    Card *card = makeSettingsCard("scaleCard", title, {description});
    card->content()->addSpacing(4 - card->content()->spacing());
    // The list type is spelled out because the parts have different pointer types, from which a
    // bare braced list could not be deduced. The minimum's row follows the filter switch that
    // shows and hides it.
    for (QWidget *part : std::initializer_list<QWidget *>{autoFill, minFilter, buildMinKgRow(), autoConnect})
        card->content()->addWidget(part);
    return card;
}

Card *SettingsPage::buildUpdatesCard()
{
    // The running version, when it reads, then how updates work and the
    // update section itself.
    try {
        m_installedLabel = m_services.windowsUpdater().installedVersion().label();
    } catch (const std::exception &) {
    }
    m_updatesTitle = makeNamedCardTitle("updatesTitle");
    m_installedVersion = makeDescription();
    m_installedVersion->setObjectName(QStringLiteral("installedVersion"));
    // Decided once, here: when reading the version threw, the label has no value and the line
    // stays hidden.
    m_installedVersion->setVisible(m_installedLabel.has_value());
    m_updatesDescription = makeDescription();
    m_updatesDescription->setObjectName(QStringLiteral("updatesDescription"));
    auto *body = new WindowsUpdateSettingsBody(m_services);
    connect(body, &WindowsUpdateSettingsBody::messageRequested, this,
            [this](const QString &text) { m_snackBar->showMessage(text); });
    Card *card = makeSettingsCard("updatesCard", m_updatesTitle, {m_installedVersion, m_updatesDescription});
    card->content()->addSpacing(12 - card->content()->spacing());
    card->content()->addWidget(body);
    return card;
}

Card *SettingsPage::buildBackupCard()
{
    m_backupTitle = makeNamedCardTitle("backupTitle");
    m_backupButton = new ActionButton(QStringLiteral("outlined"));
    m_backupButton->setObjectName(QStringLiteral("backupButton"));
    m_backupButton->setLeadingIcon(MaterialIcons::themedIcon(QStringLiteral("backup"), ThemeColor::OnSurface));
    m_backupButton->setCursor(Qt::PointingHandCursor);
    connect(m_backupButton, &QPushButton::clicked, this, [this] {
        // The host may leave this action unset; the button then does nothing, whereas calling an
        // empty std::function would throw.
        if (m_actions.openBackup)
            m_actions.openBackup();
    });
    Card *card = makeSettingsCard("backupCard", m_backupTitle);
    card->content()->addSpacing(14 - card->content()->spacing());
    card->content()->addWidget(m_backupButton, 0, Qt::AlignLeft);
    return card;
}

QWidget *SettingsPage::buildMinKgRow()
{
    // The minimum weight's field with its caption and help, and "Salvar".
    m_minKgField = new QLineEdit;
    m_minKgField->setObjectName(QStringLiteral("minKgField"));
    // This is only a hint to on-screen keyboards and does not restrict what can be typed; the text
    // is checked when saveScaleMinKg() parses it.
    m_minKgField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_minKgField->setText(formatKg(m_minKg));
    QLabel *caption = makeCaption(QStringLiteral("Limiar mínimo (kg)"));
    caption->setObjectName(QStringLiteral("minKgCaption"));
    caption->setBuddy(m_minKgField);
    QLabel *helper = makeDescription(QStringLiteral("Padrão 15. Residual típico abaixo de 10 kg"));
    helper->setObjectName(QStringLiteral("minKgHelper"));
    m_saveMinKg = new ActionButton(QStringLiteral("filled"));
    m_saveMinKg->setObjectName(QStringLiteral("saveMinKgButton"));
    m_saveMinKg->setLabel(QStringLiteral("Salvar"));

    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(4);
    fieldColumn->addWidget(caption);
    fieldColumn->addWidget(m_minKgField);
    fieldColumn->addWidget(helper);
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    buttonColumn->setSpacing(0);
    // The button's top sits 4 pixels below the field's.
    buttonColumn->addSpacing(caption->sizeHint().height() + fieldColumn->spacing() + 4);
    buttonColumn->addWidget(m_saveMinKg);
    buttonColumn->addStretch();
    m_minKgRow = new QWidget;
    m_minKgRow->setObjectName(QStringLiteral("minKgRow"));
    auto *row = new QHBoxLayout(m_minKgRow);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(10);
    row->addLayout(fieldColumn, 1);
    row->addLayout(buttonColumn);
    return m_minKgRow;
}

QScrollArea *SettingsPage::buildBody(const QList<Card *> &cards)
{
    // The introduction, then the cards, scrolling.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(24, 16, 24, 32);
    list->setSpacing(16);
    m_intro = makeDescription();
    m_intro->setObjectName(QStringLiteral("intro"));
    list->addWidget(m_intro);
    // With a spacing of 16 this adds 4, which makes the gap between the introduction and the first
    // card 20.
    list->addSpacing(20 - list->spacing());
    for (Card *card : cards)
        list->addWidget(card);
    // Takes up the free height so that the cards keep to the top. It must stay the last item, as
    // the constructor inserts the backup card relative to the end.
    list->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // Lets the content follow the width of the viewport, so that the cards stretch and shrink with
    // the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

void SettingsPage::connectControls()
{
    connect(m_back, &QToolButton::clicked, this, &SettingsPage::closeRequested);
    connect(m_themeChoice, &SegmentedChoice::valueChosen, this, &SettingsPage::setTheme);
    connect(m_earChoice, &SegmentedChoice::valueChosen, this, &SettingsPage::setVisualEar);
    connect(m_languageSelector, &LanguageSelector::languageChosen, this,
            [this](const QString &code) { setLanguage(code); });
    connect(m_createFarm, &QPushButton::clicked, this, &SettingsPage::openCreateFarm);
    // The switches are connected through clicked, which setChecked() does not emit. With toggled,
    // render() would call the setters again and write preferences the user had not touched.
    connect(m_autoFillSwitch, &QCheckBox::clicked, this, &SettingsPage::setScaleAutoFill);
    connect(m_minFilterSwitch, &QCheckBox::clicked, this, &SettingsPage::setScaleMinFilter);
    connect(m_autoConnectSwitch, &QCheckBox::clicked, this, &SettingsPage::setScaleAutoConnect);
    connect(m_saveMinKg, &QPushButton::clicked, this, &SettingsPage::saveScaleMinKg);
    connect(m_minKgField, &QLineEdit::returnPressed, this, &SettingsPage::saveScaleMinKg);
    // Changes of the language made elsewhere reach the page this way too, as do those made by
    // load() and setLanguage().
    connect(&m_services.localePreference(), &StateCellBase::changed, this, &SettingsPage::retranslate);
}

QString SettingsPage::formatKg(double kg)
{
    if (kg == 0)
        return QStringLiteral("0"); // never "-0"
    // Whole numbers get no decimals and others get one: 15 gives "15", 12.5 gives "12.5" and 12.34
    // gives "12.3". The decimal sign is a dot whatever the system's locale.
    return QString::number(kg, 'f', kg == std::floor(kg) ? 0 : 1);
}

// Runs `write` at once and turns a standard exception into a snack bar message. As it runs before
// store() returns, the callers' lambdas may capture their arguments by reference. Nothing is
// rolled back on failure: the field and the widgets keep the new choice.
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
    // Numbers this run so that a later one replaces it. If run 2 starts while run 1 waits for the
    // account, run 1 finds m_loadRun at 2 when it resumes and stops, instead of putting its older
    // farms and values over the newer ones.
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
    // The stored language comes first, then the one now in force, normalized. A language from the
    // account, if there is one, replaces either of them below.
    QString language = m_services.appPreferences().preferredLanguage().value_or(
        LocaleCodes::normalize(m_services.localePreference().value()));

    // The container outlives the page; the account's language is kept even
    // when the page has closed in the meantime.
    ServiceContainer &services = m_services;
    // This guard and the reference above live in the coroutine's frame, so both can be used after
    // the wait even if the page is gone. Members may be touched again only after the check on
    // `self`.
    QPointer<SettingsPage> self(this);
    const std::optional<QString> account = co_await services.authRepository().fetchPreferredLanguage();
    std::optional<QString> storeFailure;
    if (account) {
        language = *account;
        try {
            services.appPreferences().setPreferredLanguage(language);
        } catch (const std::exception &error) {
            // Kept as text for now, because the snack bar belongs to the page and the page may no
            // longer exist at this point.
            storeFailure = errorText(error);
        }
    }
    // `self` has to be tested first: m_loadRun is a member and cannot be read once the page is
    // destroyed.
    if (!self || run != m_loadRun)
        co_return;
    if (storeFailure)
        m_snackBar->showMessage(*storeFailure);

    ScalePreferences &scale = m_services.scalePreferences();
    const bool minFilterOn = scale.minAutoFillEnabled();
    const double minKg = scale.minAutoFillKg();
    const bool autoFill = scale.autoFillStable();
    const bool autoConnect = scale.autoConnect();

    // Setting the language cell can lead to retranslate() and so to render() while the fields
    // below still hold their old values; the render() at the end brings the widgets up to date.
    m_services.visualTagEar().set(ear);
    m_services.themePreference().set(theme);
    m_services.localePreference().set(language);
    // render() leaves this field alone, so a number being typed is not lost when another control
    // is used. Its text is replaced only here, on loading.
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
    // The field has to change before render(), which copies the fields into the widgets and would
    // otherwise put the previous choice back.
    m_theme = value;
    render();
    m_services.themePreference().set(value);
    store([this, &value] { m_services.appPreferences().setThemeMode(value); });
}

// Takes the code by value because a coroutine keeps its own copy of such a parameter, while a
// reference could dangle once the caller has moved on.
QCoro::Task<> SettingsPage::setLanguage(QString code)
{
    const QString normalized = LocaleCodes::normalize(code);
    // The confirmation speaks the language in force before the change.
    const AppLocalizations &before = appLocalizationsFor(m_services.localePreference().value());
    // Both texts are taken now, as the cell is set to the new language before the answer arrives.
    const QString savedText = before.languageSaved();
    const QString failedText = before.languageSaveFailed();

    m_language = normalized;
    m_savingLanguage = true;
    render();
    m_services.localePreference().set(normalized);
    // Written locally before the server is asked, so the choice is kept on this computer even if
    // the account cannot be updated.
    store([this, &normalized] { m_services.appPreferences().setPreferredLanguage(normalized); });

    QPointer<SettingsPage> self(this);
    // The outcome is only noted in the handler, so that success and failure both pass the check on
    // the page before any widget is used.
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
    // Sent after a failed save as well; it tells that the attempt has ended, not that it
    // succeeded.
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
    // Unlike the theme and the ear, the scale settings set no shared cell here; they go to the
    // scale preferences alone.
    m_autoFill = on;
    render();
    store([this, on] { m_services.scalePreferences().setAutoFillStable(on); });
}

void SettingsPage::setScaleMinFilter(bool on)
{
    m_minFilterOn = on;
    // Besides the switch, this rewrites the filter's description and shows or hides the row with
    // the minimum.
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
        // Here the order is the reverse of the other setters: the value is parsed and stored
        // first, and m_minKg changes only if both succeed. After a refusal the typed text stays in
        // the field to be corrected, and the description keeps the former minimum.
        kg = ScalePreferences::parseMinAutoFillKg(m_minKgField->text());
        m_services.scalePreferences().setMinAutoFillKg(kg);
    } catch (const ArgumentError &refused) {
        // A refused value shows its own message, for which this handler comes before the general
        // one.
        m_snackBar->showMessage(refused.message(), 4s);
        return;
    } catch (const std::exception &error) {
        m_snackBar->showMessage(errorText(error));
        return;
    }
    m_minKg = kg;
    render();
    // Zero is a valid minimum with a wording of its own, while 12.5 reads "Limiar residual: 12.5
    // kg."
    m_snackBar->showMessage(kg == 0 ? QStringLiteral("Limiar 0 kg (qualquer peso estável preenche).")
                                    : QString(QStringLiteral("Limiar residual: ") + formatKg(kg) + QStringLiteral(" kg.")));
}

void SettingsPage::openCreateFarm()
{
    if (!m_actions.openCreateFarm)
        return;
    // The host keeps these callbacks and may call them after this page has closed, so they hold a
    // guarded pointer instead of `this`.
    QPointer<SettingsPage> self(this);
    m_actions.openCreateFarm(
        [self](const QString &text) {
            if (self)
                self->m_snackBar->showMessage(text);
        },
        [self] {
            // A farm created there is listed now.
            if (self)
                self->load();
        });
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
    m_updatesTitle->setText(texts.updateTitle());
    // Without a version the text is filled with an empty string, which does not show because the
    // line was hidden when the card was built.
    m_installedVersion->setText(texts.updateInstalledVersion().arg(m_installedLabel.value_or(QString())));
    m_updatesDescription->setText(texts.updateDescription());
    m_backupTitle->setText(texts.backupTitle());
    m_backupButton->setLabel(texts.backupTitle());
    // The filter's description is not among the texts above; render() writes it, along with the
    // state of the controls.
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
    // With the filter on and a minimum of 15 this reads "Ignora pesos estáveis abaixo de 15 kg".
    // It shows the stored minimum, not what is being typed in the field.
    m_minFilterSubtitle->setText(
        m_minFilterOn ? QString(QStringLiteral("Ignora pesos estáveis abaixo de ") + formatKg(m_minKg) + QStringLiteral(" kg"))
                      : QStringLiteral("Desligado — qualquer peso estável pode preencher o campo"));
    m_minKgRow->setVisible(m_minFilterOn);
}

void SettingsPage::renderFarms()
{
    // takeAt() only detaches an item from the layout, so the label and the item must each be
    // deleted. Without this, every reload would add its lines under the old ones.
    while (QLayoutItem *item = m_farmLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Applies before the first load has finished, when there are no farms, and when the database
    // could not be read.
    if (m_farms.isEmpty()) {
        QLabel *none = makeDescription(QStringLiteral("—"));
        none->setObjectName(QStringLiteral("noFarms"));
        m_farmLines->addWidget(none);
        return;
    }
    for (const db::FarmRow &farm : std::as_const(m_farms)) {
        // The name is included even if empty, but the state and the code only when they have text,
        // so no separator is left dangling: a farm without a state reads "name · code".
        QStringList parts{farm.name};
        if (!farm.state.isEmpty())
            parts << farm.state;
        if (!farm.code.isEmpty())
            parts << farm.code;
        QLabel *line = makeCaption(parts.join(QStringLiteral(" · ")));
        line->setObjectName(QStringLiteral("farmLine"));
        line->setProperty("role", QStringLiteral("listLine"));
        m_farmLines->addWidget(line);
    }
}

} // namespace bovira
