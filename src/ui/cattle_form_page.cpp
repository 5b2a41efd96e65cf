/*
 * Lets the user add an animal or edit one, and writes it to the local herd. Choices live in
 * members, which render copies to the drop-downs; typed texts stay in their fields until save
 * reads them. The constructor makes the first sections and starts loadMeta, which reads farms and
 * paddocks. buildRest makes the remaining fields later, or at once when a photo or a save needs
 * them. The herd for the parent lists is read over several turns and shown once both it and those
 * fields are there. save then validates, writes the row, and after it the photo.
 */
#include "ui/cattle_form_page.h"
#include "ui/widgets/elided_label.h"

#include "config/bovira_theme.h"
#include "data/cattle/cattle_form_rules.h"
#include "data/cattle/cattle_repository.h"
#include "data/cattle/herd_codes.h"
#include "data/db/app_database.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/card.h"
#include "ui/widgets/date_field.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/field_grid_layout.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/page_rest.h"
#include "ui/widgets/snack_bar.h"
#include "util/attempt.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace bovira {

namespace {

using namespace cattle;

// Stands for "nothing chosen" in two ways: as placeholder text for farm and sex, where it is no
// item and cannot be picked, and as the "none" entry of the parent lists, where picking it is an
// answer.
const QString kNoChoice = QStringLiteral("---------");
const QString kNoPaddock = QStringLiteral("— sem piquete —");
// The three defaults serve a new animal, a stored row whose code is empty, and render when a code
// has no item in its list. Sex has no default, so the user has to choose it.
const QString kDefaultCategory = QStringLiteral("bezerro");
const QString kDefaultBreed = QStringLiteral("nelore");
const QString kDefaultStatus = QStringLiteral("active");
const QString kMale = QStringLiteral("M");
const QString kFemale = QStringLiteral("F");
const QString kDateHint = QStringLiteral("dd/mm/aaaa");
const QString kInvalidNumber = QStringLiteral("Informe um número válido.");
// In logical pixels: the label has this size, while the picture is drawn with the screen's ratio
// applied.
constexpr int kThumbnailSize = 48;
constexpr int kContentMaxWidth = 1100;
// Decoding a picture for the thumbnail may take at most this many megabytes.
constexpr int kThumbnailDecodeLimitMb = 256;



// The value a drop-down's item stands for; none for its "none" item.
std::optional<QString> itemValue(const QComboBox *box, int index)
{
    // An item added without data, such as the paddock list's first one, gives an invalid QVariant
    // and so no value. An item whose data is an empty text is still valid and gives an empty text,
    // which is how an empty pregnancy code stays apart from "none".
    const QVariant data = box->itemData(index);
    if (!data.isValid())
        return std::nullopt;
    return data.toString();
}

// Shows the item of `value`, else `fallback`'s item (-1: the placeholder).
void showValue(QComboBox *box, const std::optional<QString> &value, int fallback)
{
    // An absent value is not searched for, and a code the list does not hold gives -1 from
    // findData. Both end at the fallback: 0 puts the paddock list on its first item, -1 leaves the
    // farm list on its placeholder.
    const int index = value ? box->findData(*value) : -1;
    box->setCurrentIndex(index >= 0 ? index : fallback);
}

QLabel *sectionTitle(const QString &text)
{
    QLabel *title = makeCardTitle(text);
    title->setObjectName(QStringLiteral("sectionTitle"));
    return title;
}

// The picture at `path` as a square of `size` with rounded corners; null
// when it cannot be read.
QPixmap roundedThumbnail(const QString &path, int size, qreal ratio)
{
    QImageReader reader(path);
    // Applies the orientation stored in the picture, so a photo taken with the camera turned
    // stands upright.
    reader.setAutoTransform(true);
    // The limit is a static setting of QImageReader and so holds for image readers throughout the
    // process from here on. A picture that needs more memory than this fails to read and gives the
    // null pixmap below.
    reader.setAllocationLimit(kThumbnailDecodeLimitMb);
    const QSize full = reader.size();
    // From here on sizes are device pixels: a size of 48 at a ratio of 1.5 gives a side of 72.
    const int side = int(size * ratio);
    if (full.isValid() && !full.isEmpty()) {
        // Decoded small where the format allows it, cropped to a square later.
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    }
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // Brings the shorter edge to the side exactly, also when the reader could not tell the size
    // beforehand and decoded in full. A 4000 x 3000 picture with a side of 48 becomes 64 x 48, and
    // the longer edge is cut when drawn.
    const QImage square = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 8 * ratio, 8 * ratio);
    painter.setClipPath(clip);
    // Centres the picture, so the offset is zero or negative and the surplus falls outside the
    // pixmap. For 64 x 48 in a side of 48 the offset is (48 - 64) / 2 = -8, which cuts 8 columns
    // at the left and 8 at the right.
    painter.drawImage(QPoint((side - square.width()) / 2, (side - square.height()) / 2), square);
    painter.end();
    // Set after the painting, which works in device pixels. At a ratio of 2 the pixmap is 96
    // pixels wide with a radius of 16, and shows as 48 with a radius of 8. Set earlier, the
    // painter would apply the ratio a second time.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The last part of a file's path, after its last "\" or "/".
QString fileNameOf(const QString &path)
{
    // lastIndexOf gives -1 for a separator that does not occur, so the greater of the two is the
    // last separator of either kind. Without one the cut is -1 and mid(0) returns the whole text;
    // "fotos/boi.jpg" cuts at 5 and returns "boi.jpg".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

} // namespace

// The row passed in decides between editing and adding, and the choices are taken from it before
// any widget is made. The order below matters: the form's widgets must exist before the fill
// methods run, and m_rest before render and loadMeta, which both ask it whether the rest is made.
CattleFormPage::CattleFormPage(ServiceContainer &services, std::optional<QString> farmId,
                               std::optional<db::CattleRow> animal, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_pageFarmId(std::move(farmId))
    , m_animal(std::move(animal))
{
    setObjectName(QStringLiteral("cattleFormPage"));
    if (m_animal) {
        const db::CattleRow &row = *m_animal;
        // A row without a farm falls back to the farm the page was opened for, which may itself be
        // none.
        m_farmChoice = row.farmId.isEmpty() ? m_pageFarmId : std::optional(row.farmId);
        m_paddockChoice = row.currentPaddockId;
        m_sireChoice = row.sireId;
        m_damChoice = row.damId;
        m_sex = row.sex;
        m_category = row.category.isEmpty() ? kDefaultCategory : row.category;
        m_breed = row.breed.isEmpty() ? kDefaultBreed : row.breed;
        m_status = row.status.isEmpty() ? kDefaultStatus : row.status;
        m_pregnancy = row.pregnancyStatus;
        m_photoPath = row.localPhotoPath;
    } else {
        m_farmChoice = m_pageFarmId;
        m_category = kDefaultCategory;
        m_breed = kDefaultBreed;
        m_status = kDefaultStatus;
    }

    // The page's frame first, in its place: its content is then polished
    // once (see setCentredContent).
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildAppBar());
    m_scroll = makeCentredScroll("formScroll");
    page->addWidget(m_scroll, 1);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("formContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 32);
    column->setSpacing(14);
    QLabel *subtitle = makeDescription(
        m_animal ? QString(QStringLiteral("Atualize as informações de ") + m_animal->uid
                           + QStringLiteral(". As alterações entram na fila de sync."))
                 : QStringLiteral("UID único gerado automaticamente (BR-XXXXXXXX). Preencha as identificações "
                                  "disponíveis."));
    subtitle->setObjectName(QStringLiteral("subtitle"));
    m_loadError = makeErrorLabel("loadError");
    m_retryLoad = new QPushButton(QStringLiteral("Tentar de novo"));
    m_retryLoad->setObjectName(QStringLiteral("retryLoadButton"));
    m_retryLoad->setProperty("variant", QStringLiteral("text"));
    m_retryLoad->hide();
    // Also the way back from a failed herd read: loadMeta reads farms and paddocks again and goes
    // on to the herd.
    connect(m_retryLoad, &QPushButton::clicked, this, &CattleFormPage::loadMeta);

    m_saveButton = new ActionButton(QStringLiteral("filled"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setLabel(m_animal ? QStringLiteral("Salvar alterações") : QStringLiteral("Salvar bovino"));
    m_cancelButton = new ActionButton(QStringLiteral("outlined"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setLabel(QStringLiteral("Cancelar"));
    // The task that save returns is dropped here. Its end is told by saveFinished, and failures
    // are shown on the page, so nothing waits on the task itself.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { close(false); });
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_saveButton);

    column->addWidget(subtitle);
    column->addWidget(m_loadError);
    column->addWidget(m_retryLoad, 0, Qt::AlignLeft);
    column->addWidget(buildForm());
    column->addLayout(buttons);
    column->addStretch();
    // The scroll bar's room is kept until the rest of the form is in: the
    // first sections do not move sideways when it comes.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setCentredContent(m_scroll, content, kContentMaxWidth);
    m_snackBar = new SnackBar(this);
    m_rest = new PageRest(m_scroll->widget(), [this](bool forKey) { buildRest(forKey); });

    // With farms, paddocks and herd still unread, these two give the lists their "none" items, so
    // that render has a row 0 to show. loadMeta comes last, as it fills the same lists again and
    // writes to the error line if reading fails.
    fillPaddocks();
    fillParents();
    render();
    loadMeta();
}

CattleFormPage::~CattleFormPage() = default;

QDate CattleFormPage::firstOfferedDate()
{
    return QDate(1990, 1, 1);
}

QDate CattleFormPage::lastOfferedDate()
{
    // The first day of next year, taken from the clock at the time of the call: during 2030 it is
    // 1 January 2031.
    return QDate(Clock::current().todayLocal().year() + 1, 1, 1);
}

QWidget *CattleFormPage::buildAppBar()
{
    m_back = makeBackButton();
    m_back->setToolTip(QStringLiteral("Voltar"));
    // Stays usable while a save runs: the save goes on without the page.
    // Leaving by the arrow (or Esc) asks first when something was entered;
    // "Cancelar" discards at once.
    connect(m_back, &QToolButton::clicked, this,
            [this] { leaveAfterAsking(this, hasEntries(), [this] { close(false); }); });
    leaveOnEscape(this, m_back);
    QLabel *title = makeTitleLabel(m_animal ? QStringLiteral("Editar Bovino") : QStringLiteral("Adicionar Bovino"));
    return makeAppBar(m_back, title);
}

QComboBox *CattleFormPage::dropDown(const char *objectName)
{
    return new FormComboBox(objectName);
}

QLineEdit *CattleFormPage::textField(const char *objectName, const QString &text)
{
    auto *edit = new QLineEdit(text);
    edit->setObjectName(QLatin1String(objectName));
    return edit;
}

DateField *CattleFormPage::dateField(const char *objectName, const std::optional<QString> &stored)
{
    auto *date = new DateField(firstOfferedDate(), lastOfferedDate());
    date->setObjectName(QLatin1String(objectName));
    date->setHint(kDateHint);
    date->setOpeningDate(Clock::current().todayLocal());
    // The stored date is turned into display text here, and save turns the field's value back with
    // form::toIsoDate. A change to the format on one side needs the same on the other.
    date->setValueText(form::displayDate(stored));
    return date;
}

// Makes the sections shown first. Texts and the birth date are filled here, once, from the stored
// row or from a default row for a new animal. Drop-downs get their items or stay empty, but no
// selection is made here: that is render's work, from the members.
QWidget *CattleFormPage::buildForm()
{
    const DomainLabels labels(appLocalizationsFor(m_services.localePreference().value()));
    const db::CattleRow stored = m_animal.value_or(db::CattleRow{});

    m_farm = dropDown("farm");
    // A placeholder shows while the current index is -1, which is what render sets when no farm is
    // chosen or the chosen one is not in the list.
    m_farm->setPlaceholderText(kNoChoice);
    m_paddock = dropDown("paddock");
    m_sexBox = dropDown("sex");
    m_sexBox->setPlaceholderText(kNoChoice);
    for (const QString &code : HerdCodes::kSexes)
        m_sexBox->addItem(labels.sex(code), code);
    m_categoryBox = dropDown("category");
    for (const QString &code : HerdCodes::kCategories)
        m_categoryBox->addItem(labels.category(code), code);
    m_breedBox = dropDown("breed");
    for (const QString &code : HerdCodes::kBreeds)
        m_breedBox->addItem(labels.breed(code), code);
    m_statusBox = dropDown("status");
    for (const QString &code : HerdCodes::kStatuses)
        m_statusBox->addItem(labels.status(code), code);
    m_pregnancyBox = dropDown("pregnancy");
    for (const QString &code : HerdCodes::kPregnancies)
        m_pregnancyBox->addItem(labels.pregnancy(code), code);
    m_sire = dropDown("sire");
    m_dam = dropDown("dam");
    // "---------" (none), then the candidates: a farm's whole herd.
    m_parentList = new ChoiceListModel(kNoChoice, this);
    for (QComboBox *parents : {m_sire, m_dam}) {
        // Father and mother share one model, so a single fillParents serves both and tens of
        // thousands of rows are held once. Replacing its rows affects the selection of both boxes,
        // so render has to follow.
        parents->setModel(m_parentList);
        // Tens of thousands of animals: found by typing part of a uid or name.
        makeSearchable(parents);
    }

    m_name = textField("name", stored.name);
    m_rfid = textField("rfid", stored.electronicTag);
    m_tagL = textField("tagLeft", stored.visualTagLeft);
    m_tagR = textField("tagRight", stored.visualTagRight);
    m_tattoo = textField("tattoo", stored.tattoo);
    m_branding = textField("branding", stored.branding);
    // Capitals are only asked of the keyboard; the herd writer upper-cases.
    for (QLineEdit *upper : {m_tagL, m_tagR, m_branding})
        upper->setInputMethodHints(Qt::ImhUppercaseOnly);
    m_weight = textField("weight", form::weightText(stored.currentWeightKg));
    m_weight->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_birthDate = dateField("birthDate", stored.birthDate);

    m_farmError = makeErrorLabel("farmError");
    m_sexError = makeErrorLabel("sexError");
    m_weightError = makeErrorLabel("weightError");

    // The handlers hang on activated, which QComboBox emits for a user's pick but not for
    // setCurrentIndex. So a handler can set its member and call render without starting itself
    // again.
    connect(m_farm, &QComboBox::activated, this, &CattleFormPage::chooseFarm);
    connect(m_paddock, &QComboBox::activated, this, [this](int index) {
        m_paddockChoice = itemValue(m_paddock, index);
        render();
    });
    connect(m_sexBox, &QComboBox::activated, this, &CattleFormPage::chooseSex);
    connect(m_categoryBox, &QComboBox::activated, this, [this](int index) {
        m_category = itemValue(m_categoryBox, index).value_or(kDefaultCategory);
        render();
    });
    connect(m_breedBox, &QComboBox::activated, this, [this](int index) {
        m_breed = itemValue(m_breedBox, index).value_or(kDefaultBreed);
        render();
    });
    connect(m_statusBox, &QComboBox::activated, this, [this](int index) {
        m_status = itemValue(m_statusBox, index).value_or(kDefaultStatus);
        render();
    });
    connect(m_pregnancyBox, &QComboBox::activated, this, [this](int index) {
        // The item with the empty code gives an empty text, the same as an item without data, so
        // m_pregnancy holds either a code or nothing.
        m_pregnancy = itemValue(m_pregnancyBox, index).value_or(QString());
        render();
    });
    connect(m_sire, &QComboBox::activated, this, [this](int index) {
        m_sireChoice = itemValue(m_sire, index);
        render();
    });
    connect(m_dam, &QComboBox::activated, this, [this](int index) {
        m_damChoice = itemValue(m_dam, index);
        render();
    });

    auto *card = new Card(QMargins(20, 20, 20, 20), 14);
    card->setObjectName(QStringLiteral("formCard"));
    QVBoxLayout *sections = card->content();
    // Kept so that buildRest can add the remaining sections to the same card and take over its
    // spacing.
    m_sections = sections;

    sections->addWidget(sectionTitle(QStringLiteral("Fazenda e localização")));
    QLabel *note = makeDescription(QStringLiteral("Ao mudar a fazenda ou o piquete, a posição no mapa é atualizada "
                                                  "(centro do piquete). Você pode transferir o animal entre fazendas "
                                                  "da sua conta."));
    note->setObjectName(QStringLiteral("locationNote"));
    sections->addWidget(note);
    sections->addWidget(fieldGrid({labelledField(QStringLiteral("Fazenda:"), m_farm, m_farmError),
                                   labelledField(QStringLiteral("Piquete atual:"), m_paddock)}));
    sections->addWidget(makeDivider());

    sections->addWidget(sectionTitle(QStringLiteral("Identificação")));
    sections->addWidget(fieldGrid({labelledField(QStringLiteral("Nome/apelido:"), m_name),
                                   labelledField(QStringLiteral("Brinco eletrônico (RFID):"), m_rfid),
                                   labelledField(QStringLiteral("Brinco visual (orelha esquerda):"), m_tagL),
                                   labelledField(QStringLiteral("Brinco visual (orelha direita):"), m_tagR),
                                   labelledField(QStringLiteral("Tatuagem:"), m_tattoo),
                                   labelledField(QStringLiteral("Marca a fogo:"), m_branding)}));
    sections->addWidget(makeDivider());

    sections->addWidget(sectionTitle(QStringLiteral("Características")));
    sections->addWidget(fieldGrid({labelledField(QStringLiteral("Sexo:"), m_sexBox, m_sexError),
                                   labelledField(QStringLiteral("Categoria:"), m_categoryBox),
                                   labelledField(QStringLiteral("Raça:"), m_breedBox),
                                   labelledField(QStringLiteral("Data de nascimento:"), m_birthDate),
                                   labelledField(QStringLiteral("Status:"), m_statusBox),
                                   labelledField(QStringLiteral("Status de prenhez:"), m_pregnancyBox),
                                   labelledField(QStringLiteral("Peso atual (kg):"), m_weight, m_weightError)}));
    sections->addWidget(makeDivider());

    sections->addWidget(sectionTitle(QStringLiteral("Genealogia")));
    sections->addWidget(fieldGrid({labelledField(QStringLiteral("Pai:"), m_sire),
                                   labelledField(QStringLiteral("Mãe:"), m_dam)}));
    // Ends with a divider because the part that buildRest adds below begins with a section title
    // and no divider of its own.
    sections->addWidget(makeDivider());
    return card;
}

// Makes the fields that validate, entries, setSaving and renderPhoto use without a check, so those
// may run only after this. save and choosePhoto ask m_rest to make it first, and hasEntries stays
// away from the fields until a herd has been shown, which also needs the rest.
void CattleFormPage::buildRest(bool forKey)
{
    const db::CattleRow stored = m_animal.value_or(db::CattleRow{});
    m_acquisitionWeight = textField("acquisitionWeight", form::weightText(stored.acquisitionWeightKg));
    m_purchasePrice = textField("purchasePrice", form::moneyText(stored.purchasePrice));
    for (QLineEdit *number : {m_acquisitionWeight, m_purchasePrice})
        number->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_acquisitionDate = dateField("acquisitionDate", stored.acquisitionDate);
    m_notes = new QPlainTextEdit(stored.notes);
    m_notes->setObjectName(QStringLiteral("notes"));
    // Tab moves on to the next field instead of entering a tab character, so the keyboard can pass
    // through the notes.
    m_notes->setTabChangesFocus(true);
    m_notes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Three lines of text inside the field's padding and frame.
    m_notes->setFixedHeight(m_notes->fontMetrics().lineSpacing() * 3 + 2 * 13
                            + 2 * int(m_notes->document()->documentMargin()));
    m_acquisitionWeightError = makeErrorLabel("acquisitionWeightError");
    m_purchasePriceError = makeErrorLabel("purchasePriceError");

    // The card's sections go on in a column of their own, spaced as the
    // card spaces its sections, put in place whole.
    auto *rest = new QWidget;
    rest->setObjectName(QStringLiteral("formRest"));
    auto *sections = new QVBoxLayout(rest);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(m_sections->spacing());
    sections->addWidget(sectionTitle(QStringLiteral("Entrada na fazenda")));
    // The whole labelled field is kept, not just the edit, so that render hides caption, input and
    // error line together when the price may not be edited.
    m_purchasePriceField =
        labelledField(QStringLiteral("Valor de entrada (R$):"), m_purchasePrice, m_purchasePriceError);
    sections->addWidget(fieldGrid({labelledField(QStringLiteral("Data de entrada:"), m_acquisitionDate),
                                   labelledField(QStringLiteral("Peso na entrada (kg):"), m_acquisitionWeight,
                                                 m_acquisitionWeightError),
                                   m_purchasePriceField}));
    sections->addWidget(makeDivider());

    sections->addWidget(labelledField(QStringLiteral("Observações:"), m_notes));
    sections->addWidget(labelledField(QStringLiteral("Foto:"), buildPhotoRow()));

    m_sections->addWidget(rest);
    // The keyboard goes through these fields before "Cancelar" and "Salvar",
    // made with the first sections.
    QWidget::setTabOrder(m_photoButton, m_cancelButton);
    QWidget::setTabOrder(m_cancelButton, m_saveButton);
    // A key that made the rest finds it shown; otherwise it shows on the
    // next turn, as a layout shows what it is given on a page on screen.
    if (forKey)
        rest->show();
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // These need the widgets made above: render now sets the price field's visibility, which it
    // skips before the rest is made. The herd comes last, since showing it takes the entries from
    // the fields just filled.
    render();
    renderPhoto();
    // loadMeta sets m_herdDue when it held the herd back for this moment. If it is not set, a read
    // may already have delivered, and showHerd returns at once when nothing waits.
    if (m_herdDue)
        loadHerd();
    else
        showHerd(); // a herd read meanwhile (a farm chosen at once)
}

QWidget *CattleFormPage::buildPhotoRow()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("photo"));
    m_photoButton = new ActionButton(QStringLiteral("outlined"));
    m_photoButton->setObjectName(QStringLiteral("photoButton"));
    m_photoButton->setLabel(QStringLiteral("Escolher arquivo"));
    m_photoName = new ElidedLabel;
    m_photoName->setObjectName(QStringLiteral("photoName"));
    // A file name that looks like markup is shown as written instead of being formatted.
    m_photoName->setTextFormat(Qt::PlainText);
    m_photoName->setProperty("role", QStringLiteral("muted"));
    // With its width ignored, a long file name does not widen the form; the stretch in the layout
    // below gives it what the button and the thumbnail leave.
    m_photoName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_thumbnail = new QLabel;
    m_thumbnail->setObjectName(QStringLiteral("thumbnail"));
    m_thumbnail->setFixedSize(kThumbnailSize, kThumbnailSize);
    connect(m_photoButton, &QPushButton::clicked, this, &CattleFormPage::pickPhoto);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(m_photoButton);
    layout->addWidget(m_photoName, 1);
    layout->addWidget(m_thumbnail);
    return row;
}

// Reads farms and paddocks, settles the farm choice against what was read, then starts the herd
// read or leaves it to buildRest. Runs once from the constructor and again from the retry button,
// so it has to cope with lists that are already filled.
void CattleFormPage::loadMeta()
{
    // Read into locals first: if the second read throws, the members and drop-downs keep what they
    // had, and only the error line and the retry button appear.
    QList<db::FarmRow> farms;
    QList<db::PaddockRow> paddocks;
    try {
        const std::shared_ptr<db::AppDatabase> database = m_services.database();
        farms = database->listFarms();
        paddocks = database->listAllPaddocks();
    } catch (const std::exception &error) {
        showLine(m_loadError, errorText(error));
        m_retryLoad->show();
        return;
    }
    showLine(m_loadError, QString());
    m_retryLoad->hide();
    m_farms = farms;
    m_paddocks = paddocks;
    m_farmChoice = form::settleFarmChoice(m_farmChoice, m_farms);
    {
        // Clearing and refilling moves the box's current index. The signals are held back
        // meanwhile, and render below sets the index from m_farmChoice.
        const QSignalBlocker quiet(m_farm);
        m_farm->clear();
        for (const db::FarmRow &farm : std::as_const(m_farms))
            m_farm->addItem(farm.name, farm.id);
    }
    // A farm's herd is read once the rest of the form is made: its reading
    // shares no turn with the making of the form. The parent lists are off
    // until it is read.
    m_herdDue = !m_rest->isMade() && m_farmChoice && !m_farmChoice->isEmpty();
    // After m_herdDue is set, because render switches the parent lists off while a herd is due.
    // The paddocks are filled before it, since render looks the chosen paddock up among the items.
    fillPaddocks();
    render();
    // Reached too when no farm is chosen: loadHerd then passes on an empty herd, so the form still
    // counts as loaded.
    if (!m_herdDue)
        loadHerd();
}

// Starts reading the chosen farm's animals and drops an earlier read. The result goes through the
// local function taken into m_herd, and from there showHerd puts it in the lists.
void CattleFormPage::loadHerd()
{
    // Numbers the reads, because deleting the query does not reach rows already handed to the
    // timer below. If read 1 has queued its rows and the user then picks another farm, the counter
    // becomes 2 and the queued call, which holds 1, returns without touching m_herd.
    const int run = ++m_herdRun;
    // A read still under way is for a farm no longer chosen.
    delete m_herdLive;
    m_herdLive = nullptr;
    m_herdDue = false;
    // A herd that arrived but was not yet shown belongs to the earlier read, so it must not be
    // shown for the new one.
    m_herdWaiting = false;
    const auto taken = [this, run](QList<form::ParentCandidate> herd) {
        if (run != m_herdRun)
            return;
        m_herd = std::move(herd);
        m_herdReading = false;
        m_herdWaiting = true;
        showHerd();
    };
    // No farm means an empty herd by the same path, so the parent lists are emptied down to "none"
    // and loaded is emitted as for a real read.
    if (!m_farmChoice || m_farmChoice->isEmpty()) {
        taken({});
        return;
    }
    // The farm's animals are read over the next turns of the event loop; the
    // parent lists wait for them, off.
    db::LiveQuery<db::RowSequence<db::CattleChoiceRow>> *live = nullptr;
    try {
        live = m_services.database()->watchCattleChoices(*m_farmChoice, db::AppDatabase::ChoiceOrder::Uid, this);
    } catch (const std::exception &error) {
        showLine(m_loadError, errorText(error));
        m_retryLoad->show();
        return;
    }
    m_herdLive = live;
    // Stays set until taken runs, thus also through the extra turn that makes the candidates.
    // render keeps the parent lists off for that whole time.
    m_herdReading = true;
    m_loaded = false;
    render();
    const std::optional<QString> editedId = m_animal ? std::optional(m_animal->id) : std::nullopt;
    // A new read (another farm) deletes this one first: what comes is current.
    live->readOnce(
        [this, taken, editedId](const db::RowSequence<db::CattleChoiceRow> &rows) {
            // The pointer is cleared as soon as a read ends, well or badly, so that a later
            // loadHerd does not delete a query that has finished.
            m_herdLive = nullptr;
            // Made into candidates on the next turn: the turn that read the
            // last rows has had its time, and making tens of thousands of
            // candidates takes as long again.
            QTimer::singleShot(0, this, [taken, rows, editedId] {
                taken(form::parentCandidatesByUid(rows, editedId));
            });
        },
        [this](const QString &message) {
            m_herdLive = nullptr;
            m_herdReading = false;
            render();
            showLine(m_loadError, message);
            m_retryLoad->show();
        });
}

void CattleFormPage::showHerd()
{
    // Two things must come together, a herd and the finished form, in either order. taken calls
    // this when the herd arrives and buildRest when the fields are there; the later call passes,
    // and clearing the flag keeps the same herd from being shown twice.
    if (!m_herdWaiting || !m_rest->isMade())
        return;
    m_herdWaiting = false;
    m_loaded = true;
    fillParents();
    render();
    // What the form showed once filled: leaving asks only after a change.
    if (!m_initialEntries)
        m_initialEntries = entries();
    Q_EMIT loaded();
}

// Paddock and parents belong to the farm left behind, so they are dropped before the lists are
// filled for the new one. render shows the new farm at once, while loadHerd brings the parents
// over later turns.
void CattleFormPage::chooseFarm(int index)
{
    m_farmChoice = itemValue(m_farm, index);
    m_paddockChoice.reset();
    m_sireChoice.reset();
    m_damChoice.reset();
    fillPaddocks();
    render();
    loadHerd();
}

void CattleFormPage::chooseSex(int index)
{
    m_sex = itemValue(m_sexBox, index).value_or(QString());
    // Pregnancy goes with female animals. The value is cleared, not just hidden, so going from
    // female to male and back starts with none.
    if (m_sex != kFemale)
        m_pregnancy.clear();
    render();
}

bool CattleFormPage::canEditFinance() const
{
    return form::canEditFinance(m_farmChoice ? m_farmChoice : m_pageFarmId, m_farms);
}

// Copies the chosen values to the drop-downs, never the other way, and can be called at any time
// after the form is built. A choice its list does not hold, such as a father before the herd is
// read, shows a fallback item while the member keeps it; save writes the member, not what is
// shown.
void CattleFormPage::render()
{
    const QSignalBlocker quietFarm(m_farm);
    const QSignalBlocker quietPaddock(m_paddock);
    const QSignalBlocker quietSire(m_sire);
    const QSignalBlocker quietDam(m_dam);

    showValue(m_farm, m_farmChoice, -1);

    showValue(m_paddock, m_paddockChoice, 0);
    // The parents' rows are looked up, not searched for among the herd.
    m_sire->setCurrentIndex(std::max(m_sireChoice ? m_parentList->rowOf(*m_sireChoice) : 0, 0));
    // Without a choice the row is 0, the "none" entry. A negative answer for an id that is not in
    // the list is raised to 0 too, so the box does not go blank.
    m_dam->setCurrentIndex(std::max(m_damChoice ? m_parentList->rowOf(*m_damChoice) : 0, 0));
    // The parents are chosen from the whole herd once it has been read.
    m_sire->setEnabled(!m_herdReading && !m_herdDue);
    m_dam->setEnabled(!m_herdReading && !m_herdDue);

    // An empty sex is turned into no value, which leads to -1 and the placeholder instead of a
    // search for an empty code.
    showValue(m_sexBox, nonEmpty(m_sex), -1);
    showValue(m_categoryBox, m_category, m_categoryBox->findData(kDefaultCategory));
    showValue(m_breedBox, m_breed, m_breedBox->findData(kDefaultBreed));
    showValue(m_statusBox, m_status, m_statusBox->findData(kDefaultStatus));
    showValue(m_pregnancyBox, m_pregnancy, m_pregnancyBox->findData(QString()));
    m_pregnancyBox->setEnabled(m_sex == kFemale);

    // The entry price, once the rest of the form is made.
    if (m_rest->isMade())
        m_purchasePriceField->setVisible(canEditFinance());
}

// Fills the list for the chosen farm. The first item carries no data and so reads back as "no
// paddock". The selection is not restored here: render must follow, as it does after each call in
// this class.
void CattleFormPage::fillPaddocks()
{
    const QSignalBlocker quiet(m_paddock);
    m_paddock->clear();
    m_paddock->addItem(kNoPaddock);
    for (const db::PaddockRow &paddock : form::paddocksForFarm(m_paddocks, m_farmChoice)) {
        m_paddock->addItem(form::paddockLabel(paddock), paddock.id);
        m_paddock->setItemData(m_paddock->count() - 1, form::paddockLabel(paddock), Qt::ToolTipRole);
    }
}

void CattleFormPage::fillParents()
{
    const QSignalBlocker quietSire(m_sire);
    const QSignalBlocker quietDam(m_dam);
    QList<ChoiceListModel::Choice> choices;
    choices.reserve(m_herd.size());
    for (const form::ParentCandidate &candidate : std::as_const(m_herd))
        choices.append({candidate.id, candidate.label});
    m_parentList->setChoices(std::move(choices));
}

// The caption tells three cases apart: a file picked on this page, by its name; a photo the animal
// already had; none. The thumbnail comes from m_photoPath, which a pick overwrites as well, and is
// hidden when that file is missing or cannot be read.
void CattleFormPage::renderPhoto()
{
    if (m_chosenPhoto)
        m_photoName->setText(fileNameOf(*m_chosenPhoto));
    else if (m_photoPath)
        m_photoName->setText(QStringLiteral("Foto selecionada"));
    else
        m_photoName->setText(QStringLiteral("Nenhum arquivo escolhido"));
    m_photoName->setToolTip(m_chosenPhoto.value_or(QString()));
    QPixmap thumbnail;
    if (m_photoPath && !m_photoPath->isEmpty() && QFileInfo(*m_photoPath).isFile())
        thumbnail = roundedThumbnail(*m_photoPath, kThumbnailSize, devicePixelRatioF());
    m_thumbnail->setPixmap(thumbnail);
    m_thumbnail->setVisible(!thumbnail.isNull());
}

void CattleFormPage::pickPhoto()
{
    // A running save has taken its copy of the chosen photo and clears the member when it
    // succeeds, so a file picked meanwhile would be lost.
    if (m_saving)
        return;
    auto *dialog = new QFileDialog(this, QStringLiteral("Escolher foto"),
                                   QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                   QStringLiteral("Imagens (*.jpg *.jpeg *.png *.webp *.heic *.heif *.bmp *.gif)"));
    dialog->setObjectName(QStringLiteral("photoDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Answered when the user picks; a cancel changes nothing. The dialog goes
    // with the page.
    connect(dialog, &QFileDialog::fileSelected, this, &CattleFormPage::choosePhoto);
    // Returns at once instead of waiting for an answer, so the page can go away while the dialog
    // is open.
    dialog->open();
}

void CattleFormPage::choosePhoto(const QString &file)
{
    if (file.isEmpty())
        return;
    // The caption and thumbnail that renderPhoto writes to are made with the rest of the form.
    m_rest->make();
    m_chosenPhoto = file;
    m_photoPath = file;
    renderPhoto();
}

// Writes or clears the five error lines and tells whether the form may be saved. It reads fields
// of the later part, so save makes that part first. A farm counts only while it is in the list, so
// a stored farm that is no longer there must be chosen anew.
bool CattleFormPage::validate()
{
    // Every problem shows at once, under its field.
    const bool farmKnown = m_farmChoice && !m_farmChoice->isEmpty() && m_farm->findData(*m_farmChoice) >= 0;
    showLine(m_farmError, farmKnown ? QString() : QStringLiteral("Selecione a fazenda."));
    showLine(m_sexError, m_sex.isEmpty() ? QStringLiteral("Selecione o sexo.") : QString());
    // A number that cannot be read is not saved as if the field were empty.
    const bool weightRead = form::readWeight(m_weight->text()).readable;
    const bool acquisitionWeightRead = form::readWeight(m_acquisitionWeight->text()).readable;
    // With the price not editable the field is hidden, and text in it must not stop the save with
    // a message the user cannot see.
    const bool priceRead = !canEditFinance() || form::readMoney(m_purchasePrice->text()).readable;
    showLine(m_weightError, weightRead ? QString() : kInvalidNumber);
    showLine(m_acquisitionWeightError, acquisitionWeightRead ? QString() : kInvalidNumber);
    showLine(m_purchasePriceError, priceRead ? QString() : kInvalidNumber);
    return farmKnown && !m_sex.isEmpty() && weightRead && acquisitionWeightRead && priceRead;
}

// Needs the later part of the form, where the photo button is made. m_saving is what turns away a
// second save and a photo pick, and what lets the user leave without being asked.
void CattleFormPage::setSaving(bool saving)
{
    m_saving = saving;
    m_saveButton->setBusy(saving);
    m_cancelButton->setAllowed(!saving);
    m_photoButton->setAllowed(!saving);
}

// A picture of the form as a list of texts in fixed order, so that two pictures can be compared as
// a whole. It reads widgets of both parts and needs them made.
QStringList CattleFormPage::entries() const
{
    QStringList values;
    for (const QLineEdit *field : {m_name, m_rfid, m_tagL, m_tagR, m_tattoo, m_branding, m_weight,
                                   m_acquisitionWeight, m_purchasePrice})
        values << field->text().trimmed();
    // Data and text are joined so that an item without data still counts: "no paddock" gives "|—
    // sem piquete —", which differs from any paddock's id followed by its label.
    for (const QComboBox *box : {m_farm, m_paddock, m_sexBox, m_categoryBox, m_breedBox, m_statusBox,
                                 m_pregnancyBox, m_sire, m_dam})
        values << box->currentData().toString() + QLatin1Char('|') + box->currentText();
    for (const DateField *date : {m_birthDate, m_acquisitionDate})
        values << date->text();
    values << m_notes->toPlainText().trimmed() << m_photoPath.value_or(QString()) << m_chosenPhoto.value_or(QString())
           << m_sex;
    return values;
}

bool CattleFormPage::hasEntries() const
{
    // While a save runs, what was entered is being written: nothing is lost.
    return !m_saving && m_initialEntries && entries() != *m_initialEntries;
}

void CattleFormPage::close(bool saved)
{
    // An animal written by a save whose photo then failed is still news for the receiver, so even
    // "Cancelar" reports true after it.
    Q_EMIT closed(saved || m_written);
}

// Checks the form, takes its values, writes the row and then the photo. The page may be destroyed
// at either wait, so what is needed afterwards lives in locals and members are touched only behind
// self. A refused second call returns silently; the other ways out with the page still there emit
// saveFinished.
QCoro::Task<> CattleFormPage::save()
{
    if (m_saving)
        co_return;
    // What is saved is read from the whole form.
    m_rest->make();
    if (!validate()) {
        Q_EMIT saveFinished();
        co_return;
    }
    const std::optional<QString> farm = m_farmChoice ? m_farmChoice : m_pageFarmId;
    if (!farm || farm->isEmpty()) {
        m_snackBar->showMessage(QStringLiteral("Selecione a fazenda."));
        Q_EMIT saveFinished();
        co_return;
    }
    // validate asks only that the sex is not empty. An edited row that came with some other code
    // passes there and stops here.
    if (m_sex != kMale && m_sex != kFemale) {
        m_snackBar->showMessage(QStringLiteral("Selecione o sexo."));
        Q_EMIT saveFinished();
        co_return;
    }
    setSaving(true);

    // The fields are read before the first wait. validate has already found these numbers
    // readable, so no value here does not mean a misread text.
    const std::optional<double> weight = form::readWeight(m_weight->text()).value;
    const std::optional<double> acquisitionWeight = form::readWeight(m_acquisitionWeight->text()).value;
    const bool finance = canEditFinance();
    const std::optional<double> price = finance ? form::readMoney(m_purchasePrice->text()).value : std::nullopt;
    const std::optional<QString> birthDate = form::toIsoDate(m_birthDate->valueText());
    const std::optional<QString> acquisitionDate = form::toIsoDate(m_acquisitionDate->valueText());
    // chooseSex clears the pregnancy, but a stored row may pair one with another sex without the
    // user having touched the box.
    const QString pregnancy = m_sex == kFemale ? m_pregnancy : QString();
    const std::optional<QString> photo = m_chosenPhoto;

    // The shared pointer keeps the repository alive over both waits, also when the page is gone.
    const std::shared_ptr<CattleRepository> repository = m_services.cattleRepository();
    // Becomes null when the page is destroyed, which is how the code after a wait knows whether it
    // may use members.
    QPointer<CattleFormPage> self(this);
    Attempt<db::CattleRow> outcome;
    // m_animal may also have been set by an earlier save on this page, so a page opened to add can
    // take the second branch on its next try.
    if (!m_animal) {
        NewCattle animal;
        animal.farmId = *farm;
        animal.name = m_name->text().trimmed();
        animal.electronicTag = m_rfid->text().trimmed();
        animal.visualTagLeft = m_tagL->text().trimmed();
        animal.visualTagRight = m_tagR->text().trimmed();
        animal.tattoo = m_tattoo->text().trimmed();
        animal.branding = m_branding->text().trimmed();
        animal.sex = m_sex;
        animal.category = m_category;
        animal.breed = m_breed;
        animal.status = m_status;
        animal.pregnancyStatus = pregnancy;
        animal.currentWeightKg = weight;
        animal.notes = m_notes->toPlainText().trimmed();
        animal.currentPaddockId = m_paddockChoice;
        animal.sireId = m_sireChoice;
        animal.damId = m_damChoice;
        animal.birthDate = birthDate;
        animal.acquisitionDate = acquisitionDate;
        animal.acquisitionWeightKg = acquisitionWeight;
        animal.purchasePrice = price;
        outcome = co_await attempt(repository->createLocal(std::move(animal)));
    } else {
        CattleChanges changes;
        changes.name = m_name->text().trimmed();
        changes.electronicTag = m_rfid->text().trimmed();
        changes.visualTagLeft = m_tagL->text().trimmed();
        changes.visualTagRight = m_tagR->text().trimmed();
        changes.tattoo = m_tattoo->text().trimmed();
        changes.branding = m_branding->text().trimmed();
        changes.sex = m_sex;
        changes.category = m_category;
        changes.breed = m_breed;
        changes.birthDate = birthDate;
        changes.status = m_status;
        changes.pregnancyStatus = pregnancy;
        changes.currentWeightKg = weight;
        changes.notes = m_notes->toPlainText().trimmed();
        changes.farm = *farm;
        changes.currentPaddock = m_paddockChoice;
        changes.sire = m_sireChoice;
        changes.dam = m_damChoice;
        changes.acquisitionDate = acquisitionDate;
        changes.acquisitionWeightKg = acquisitionWeight;
        // Without the right to edit it, the price is not put among the changes at all, so the
        // hidden field's content does not travel with the update.
        if (finance)
            changes.purchasePrice = price;
        // A copy in the coroutine, because m_animal goes with the page if that is closed during
        // the wait.
        const db::CattleRow edited = *m_animal;
        outcome = co_await attempt(repository->updateLocal(edited, std::move(changes)));
    }
    std::optional<db::CattleRow> saved = std::move(outcome.value);
    std::optional<QString> failure = std::move(outcome.failure);
    if (saved && self) {
        // A save after a failed photo edits this row instead of adding the
        // animal again.
        m_animal = saved;
        m_written = true;
    }
    // Runs even when the page has been closed, as it uses locals only. If it fails, saved keeps
    // the row already written and failure is set: the page stays open with m_chosenPhoto in place,
    // so the next save updates the row and tries the photo again.
    if (saved && photo) {
        const db::CattleRow written = *saved;
        Attempt<db::CattleRow> photographed = co_await attempt(repository->setLocalPhoto(written, *photo));
        if (photographed.value) {
            saved = std::move(photographed.value);
            if (self)
                m_animal = saved;
        } else {
            failure = std::move(photographed.failure);
        }
    }
    // With the page gone there is nobody to show a message to or signal, and nothing below may
    // run.
    if (!self)
        co_return;
    setSaving(false);
    if (failure) {
        // The page stays with everything typed.
        m_snackBar->showMessage(QStringLiteral("Erro: ") + *failure);
        Q_EMIT saveFinished();
        co_return;
    }
    // The photo is stored by now, so a further save would not write it again. m_photoPath keeps
    // the picture on show.
    m_chosenPhoto.reset();
    // The message outlives the page.
    SnackBar *lasting = SnackBar::of(parentWidget());
    (lasting ? lasting : m_snackBar)->showMessage(QStringLiteral("Salvo offline. Sincronize quando houver internet."));
    // Before close, whose receiver may take the page away. Nothing after close touches a member.
    Q_EMIT saveFinished();
    close(true);
}

} // namespace bovira
