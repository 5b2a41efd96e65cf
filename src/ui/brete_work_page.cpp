#include "ui/brete_work_page.h"

#include "config/bovira_theme.h"
#include "data/brete/separation_session.h"
#include "data/settings/app_preferences.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "ui/brete_work_panels.h"
#include "ui/brete_work_widgets.h"
#include "ui/chute_details_panel.h"
#include "ui/chute_records_box.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/focus_scroller.h"
#include "ui/widgets/page_rest.h"
#include "ui/widgets/scan_catcher.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/weight_history_chart.h"
#include "util/text.h"
#include "util/timer.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QScopedValueRollback>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace bovira {

using brete::ChuteChoice;
using brete::ChuteField;

namespace {

const QString kFound = QStringLiteral("Encontrado");
const QString kNewAnimal = QStringLiteral("Novo animal");
const QString kTagHint = QStringLiteral("Nº ou completo (ex: K2222)");

// The work area of the wide layout: this share of the body's height, within these bounds.
constexpr double kWorkAreaShare = 0.68;
constexpr int kWorkAreaMin = 380;
constexpr int kWorkAreaMax = 560;
// The chart column: this share of the body's width in the wide layout, within
// these bounds; this high in the narrow one.
constexpr double kChartShare = 0.22;
constexpr int kChartMinWidth = 180;
constexpr int kChartMaxWidth = 280;
constexpr int kNarrowChartHeight = 200;
constexpr int kBackColumnWidth = 64;
// The identifier boxes: room inside a box beside its field, room the field
// keeps around its text, the room between boxes, and the texts each shows
// whole: a UID as its hint, an electronic tag of 15 digits, a tattoo.
constexpr int kIdBoxPadding = 12;
constexpr int kIdFieldMargins = 16;
constexpr int kIdsSpacing = 10;
const QString kRfidRoomFor(15, QLatin1Char('0'));
const QString kUidHint = QStringLiteral("BR-XXXXXXXX");
const QString kTattooRoomFor(6, QLatin1Char('0'));
constexpr int kVisualTagsMaxWidth = 420;
constexpr int kBoxesMaxWidth = 300;
const QColor kNewAnimalBlue(0xFF4A90D9);
// The status pill keeps room for a found animal with a long UID.
const QString kStatusPillRoomFor = QStringLiteral("Encontrado: BR-00000000000");
constexpr int kStatusPillPadding = 14;

QString statusPillStyle(const QColor &fill)
{
    return QStringLiteral("QLabel { background: %1; color: white; border-radius: 14px; padding: 6px %2px; }")
        .arg(fill.name())
        .arg(kStatusPillPadding);
}


// The line fields of the page, each with the state's entry it shows.
constexpr ChuteField kLineFields[] = {ChuteField::Uid,      ChuteField::Rfid,     ChuteField::Tattoo,
                                      ChuteField::TagLeft,  ChuteField::TagRight, ChuteField::Branding,
                                      ChuteField::Weight};

// One line of text: the shared text label without word wrap.
QLabel *plainLabel(const QString &text, int pixelSize, int weight = 400, const char *role = nullptr)
{
    QLabel *label = makeTextLabel(text, pixelSize, weight, role);
    label->setWordWrap(false);
    return label;
}

// A field drawn without a frame of its own: its box draws one.
QLineEdit *bareField(const char *objectName, int pixelSize, int weight, Qt::Alignment align)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    edit->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 2px 4px; }"));
    QFont font = edit->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    edit->setFont(font);
    edit->setAlignment(align);
    return edit;
}


// Places a slot's content over a corner of the weight box.
void placeCorner(QWidget *slot, bool right)
{
    QWidget *box = slot->parentWidget();
    slot->adjustSize();
    const int x = right ? box->width() - slot->width() - 6 : 6;
    slot->move(x, 6);
    slot->raise();
}

QWidget *emptySlot(const char *objectName, QWidget *parent = nullptr)
{
    auto *slot = new QWidget(parent);
    slot->setObjectName(QLatin1String(objectName));
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}


} // namespace

// --- building --------------------------------------------------------------------

BreteWorkPage::BreteWorkPage(ServiceContainer &services, QString farmId, QString sessionId, QString name,
                             bool readOnly, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("breteWorkPage"));
    setAttribute(Qt::WA_StyledBackground);
    ServiceContainer *container = &services;
    brete::ChuteWorkServices reads;
    reads.repository = [container] { return container->breteRepository(); };
    reads.catalogue = [container] { return container->medicationCatalogue(); };
    reads.database = [container] { return container->database(); };
    reads.visualTagEar = [container] { return container->visualTagEar().value(); };
    reads.settings = [container]() -> QSettings & { return container->settings(); };
    // Without a parent until the page is built: as the page's last child it
    // goes after the widgets that show it.
    m_state = new brete::ChuteWorkState(std::move(reads), std::move(farmId), std::move(sessionId), std::move(name),
                                        readOnly);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildHeader());
    page->addWidget(buildBody(), 1);
    forwardEdits();
    catchScans();

    // The identification field takes the keyboard whenever the page is given it.
    setFocusProxy(identificationField());
    // A field that takes the keyboard is never left hidden in a scroll area.
    FocusScroller::install(this);

    connect(qApp, &QApplication::focusChanged, this, [](QWidget *old, QWidget *now) {
        for (QWidget *widget : {old, now}) {
            for (QWidget *w = widget; w; w = w->parentWidget()) {
                if (auto *box = dynamic_cast<ChuteBox *>(w))
                    box->update();
            }
        }
    });
    connect(&m_services.visualTagEar(), &StateCellBase::changed, this, &BreteWorkPage::render);
    connect(&m_services.localePreference(), &StateCellBase::changed, this, [this] {
        const AppLocalizations &localizations = appLocalizationsFor(m_services.localePreference().value());
        m_recordsBox->setLocalizations(localizations);
        m_detailsPanel->setLocalizations(localizations);
    });
    connect(m_state, &brete::ChuteWorkState::changed, this, &BreteWorkPage::render);
    connect(m_state, &brete::ChuteWorkState::message, this, &BreteWorkPage::showMessage);

    render();
    // The scale bar, separation, medication and pregnancy panels in their slots.
    BreteWorkSlots slots;
    slots.host = this;
    slots.weightField = edit(ChuteField::Weight);
    slots.scaleBar = m_scaleBarSlot;
    slots.separation = m_separationSlot;
    slots.medication = m_medicationSlot;
    slots.pregnancy = m_pregnancySlot;
    slots.sepBadge = m_sepBadgeSlot;
    slots.immBadge = m_immBadgeSlot;
    m_panels = new BreteWorkPanels(*m_state, m_services, slots);
    m_state->setParent(this);

    // The loaders start once the host has connected to the page, each on its
    // own; the session becomes the one opened last. They start on the turn
    // after the page's first frame (see PageRest): what they read and store
    // (the session remembered, a flush of the settings file) holds no frame
    // of the page back.
    new PageRest(m_body->widget(), [state = m_state](bool) { state->start(); });
}

BreteWorkPage::~BreteWorkPage()
{
    // The state outlives the widgets; what it still says goes nowhere.
    disconnect(m_state, nullptr, this, nullptr);
}

QLineEdit *BreteWorkPage::identificationField() const
{
    return edit(ChuteField::Rfid);
}

QWidget *BreteWorkPage::buildHeader()
{
    // Made on the page, so that what it holds is styled in its place (a
    // widget moved to another parent is styled again, with all it holds).
    auto *header = new QFrame(this);
    m_header = header;
    header->setObjectName(QStringLiteral("workHeader"));
    header->setProperty("role", QStringLiteral("appBar"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(4);

    m_title = new LinesLabel(2);
    m_title->setObjectName(QStringLiteral("workTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_subtitle = new LinesLabel(2);
    m_subtitle->setObjectName(QStringLiteral("workSubtitle"));
    m_subtitle->setProperty("role", QStringLiteral("muted"));
    QFont subtitleFont = m_subtitle->font();
    subtitleFont.setPixelSize(13);
    m_subtitle->setFont(subtitleFont);

    auto *controls = new QWidget;
    controls->setObjectName(QStringLiteral("headerControls"));
    auto *flow = new FlowLayout(controls, 8);
    auto *back = new QPushButton(QStringLiteral("← Sessões"));
    back->setObjectName(QStringLiteral("backToSessions"));
    connect(back, &QPushButton::clicked, this, &BreteWorkPage::closeRequested);
    // The pill comes and goes and its text changes with each animal: it
    // stands beside the title, in room kept whether it shows or not, so
    // nothing moves as it changes and the buttons keep one row as long as
    // they fit; a longer text is cut, whole in its tooltip.
    m_statusPill = plainLabel(QString(), 13, 600);
    m_statusPill->setObjectName(QStringLiteral("statusPill"));
    m_pillSlot = new QWidget;
    m_pillSlot->setObjectName(QStringLiteral("statusPillSlot"));
    auto *pillRow = new QHBoxLayout(m_pillSlot);
    pillRow->setContentsMargins(0, 0, 0, 0);
    pillRow->addStretch();
    pillRow->addWidget(m_statusPill, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_statusPill->setText(kStatusPillRoomFor);
    m_statusPill->setStyleSheet(statusPillStyle(BoviraTheme::kPrimary));
    m_statusPill->ensurePolished();
    m_pillSlot->setFixedSize(m_statusPill->sizeHint());
    m_statusPill->clear();
    m_statusPill->hide();
    m_sepModeButton = new QPushButton(QStringLiteral("Separar"));
    m_sepModeButton->setObjectName(QStringLiteral("sepModeButton"));
    connect(m_sepModeButton, &QPushButton::clicked, this, [this] { m_state->separation().toggleMode(); });
    m_immButton = new QPushButton(QStringLiteral("Sep. imediata"));
    m_immButton->setObjectName(QStringLiteral("immSepButton"));
    connect(m_immButton, &QPushButton::clicked, this, [this] { m_panels->openRules(); });
    m_completeButton = new QPushButton(QStringLiteral("Encerrar sessão"));
    m_completeButton->setObjectName(QStringLiteral("completeButton"));
    connect(m_completeButton, &QPushButton::clicked, this, [this] { complete(); });
    for (QPushButton *button : {back, m_sepModeButton, m_immButton, m_completeButton}) {
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 8px 14px; }"));
        button->setFocusPolicy(Qt::TabFocus);
        flow->addWidget(button);
    }
    m_separationSlot = emptySlot("separationSlot");

    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    titleRow->addLayout(titles, 1);
    titleRow->addWidget(m_pillSlot, 0, Qt::AlignTop);
    column->addLayout(titleRow);
    column->addSpacing(4);
    column->addWidget(controls);
    column->addWidget(m_separationSlot);
    return header;
}

QWidget *BreteWorkPage::buildBody()
{
    // Made on the page, after the header (see buildHeader).
    m_body = new QScrollArea(this);
    m_body->setObjectName(QStringLiteral("workBody"));
    m_body->setWidgetResizable(true);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on the page leaves the keyboard where it was: in a field, for
    // the reader's next scan.
    m_body->setFocusPolicy(Qt::NoFocus);
    m_body->installEventFilter(this);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("workContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 24);
    column->setSpacing(14);
    // The scroll area takes its content while it is empty: taking it full,
    // it would work out the sizes of everything in it at once, and again
    // once the page is laid out.
    m_body->setWidget(content);

    m_workArea = new QWidget;
    m_workArea->setObjectName(QStringLiteral("workArea"));
    m_workLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_workArea);
    m_workLayout->setContentsMargins(0, 0, 0, 0);
    m_workLayout->setSpacing(12);
    column->addWidget(m_workArea);
    m_backColumn = buildBackColumn();
    buildCenterColumn();
    m_chartColumn = buildChartColumn();
    m_backColumn->setParent(m_workArea);
    m_centerColumn->setParent(m_workArea);
    m_chartColumn->setParent(m_workArea);

    m_detailsPanel = new ChuteDetailsPanel(*m_state, appLocalizationsFor(m_services.localePreference().value()));
    column->addWidget(m_detailsPanel);
    m_recordsBox = new ChuteRecordsBox(*m_state);
    m_recordsBox->setLocalizations(appLocalizationsFor(m_services.localePreference().value()));
    column->addWidget(m_recordsBox);
    column->addStretch();
    return m_body;
}


QWidget *BreteWorkPage::buildCenterColumn()
{
    // Top to bottom: the identifiers, the visual tags with the branding and
    // weight boxes and the scale bar, "REC", then the medication and
    // pregnancy panels. Nothing in it scrolls by itself: the page scrolls
    // as a whole, and what the operator needs for every animal (the
    // identifiers, the weight and "REC") comes first, in view.
    auto *center = new QWidget;
    center->setObjectName(QStringLiteral("centerColumn"));
    auto *column = new QVBoxLayout(center);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_centerColumn = center;

    // UID, RFID and tattoo: three equal small fields, in one row when each
    // shows a whole electronic tag, else two to a row.
    const auto idBox = [this](const char *boxName, const QString &label, const char *fieldName, ChuteField which) {
        QLineEdit *field = bareField(fieldName, 16, 600, Qt::AlignLeft | Qt::AlignVCenter);
        m_edits[std::size_t(which)] = field;
        auto *box = new ChuteBox(boxName);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(kIdBoxPadding, 8, kIdBoxPadding, 8);
        inner->setSpacing(2);
        QLabel *caption = plainLabel(label, 11, 700, "muted");
        caption->setBuddy(field);
        inner->addWidget(caption);
        inner->addWidget(field);
        return box;
    };
    m_idBoxes = {idBox("uidBox", QStringLiteral("UID"), "uidField", ChuteField::Uid),
                 idBox("rfidBox", QStringLiteral("RFID"), "rfidField", ChuteField::Rfid),
                 idBox("tattooBox", QStringLiteral("TATUAGEM"), "tattooField", ChuteField::Tattoo)};
    edit(ChuteField::Uid)->setPlaceholderText(kUidHint);
    edit(ChuteField::Rfid)->setPlaceholderText(QStringLiteral("Somente números"));
    m_idsRow = new QWidget;
    m_idsRow->setObjectName(QStringLiteral("idsRow"));
    m_idsGrid = new QGridLayout(m_idsRow);
    m_idsGrid->setContentsMargins(0, 0, 0, 0);
    m_idsGrid->setSpacing(kIdsSpacing);
    m_idsRow->installEventFilter(this);
    placeIds();

    // The visual tags, the branding and weight boxes and the scale bar,
    // centred at the top.
    auto *hero = new QWidget;
    hero->setObjectName(QStringLiteral("heroColumn"));
    hero->setMaximumWidth(kVisualTagsMaxWidth);
    auto *heroColumn = new QVBoxLayout(hero);
    heroColumn->setContentsMargins(0, 0, 0, 0);
    heroColumn->setSpacing(10);
    heroColumn->addWidget(buildVisualTags());

    const auto heroBox = [](const char *boxName, QLineEdit *field, const QString &label) {
        auto *box = new ChuteBox(boxName);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(10, 8, 10, 8);
        inner->setSpacing(0);
        inner->addWidget(field);
        QLabel *caption = plainLabel(label, 12, 400, "muted");
        caption->setAlignment(Qt::AlignCenter);
        caption->setBuddy(field);
        inner->addWidget(caption);
        return box;
    };
    QLineEdit *branding = bareField("brandingField", 18, 800, Qt::AlignCenter);
    branding->setPlaceholderText(kDash);
    branding->setValidator(new UpperCaseValidator(branding));
    m_edits[std::size_t(ChuteField::Branding)] = branding;
    QLineEdit *weight = bareField("weightField", 26, 800, Qt::AlignCenter);
    weight->setPlaceholderText(QStringLiteral("0"));
    weight->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    weight->setStyleSheet(weight->styleSheet()
                          + QStringLiteral(" QLineEdit { color: %1; }").arg(BoviraTheme::kPrimary.name()));
    // A weight on show is replaced by what the operator types, never added to.
    SelectAllOnFocus::install(weight);
    m_edits[std::size_t(ChuteField::Weight)] = weight;
    auto *boxes = new QWidget;
    boxes->setObjectName(QStringLiteral("brandingWeightRow"));
    boxes->setMaximumWidth(kBoxesMaxWidth);
    auto *boxesRow = new QHBoxLayout(boxes);
    boxesRow->setContentsMargins(0, 0, 0, 0);
    boxesRow->setSpacing(10);
    boxesRow->addWidget(heroBox("brandingBox", branding, QStringLiteral("marca a fogo")), 1);
    m_weightBox = heroBox("weightBox", weight, QStringLiteral("peso kg"));
    boxesRow->addWidget(m_weightBox, 1);
    m_sepBadgeSlot = emptySlot("sepBadgeSlot", m_weightBox);
    m_immBadgeSlot = emptySlot("immBadgeSlot", m_weightBox);
    for (QWidget *slot : {static_cast<QWidget *>(m_weightBox), m_sepBadgeSlot, m_immBadgeSlot})
        slot->installEventFilter(this);
    heroColumn->addWidget(boxes, 0, Qt::AlignHCenter);
    m_scaleBarSlot = emptySlot("scaleBarSlot");
    heroColumn->addWidget(m_scaleBarSlot);

    m_recButton = new ActionButton(QStringLiteral("outlined"));
    m_recButton->setObjectName(QStringLiteral("recButton"));
    m_recButton->setLabel(QStringLiteral("REC"));
    m_recButton->setMinimumSize(220, 56);
    m_recButton->setStyleSheet(QStringLiteral("QPushButton { border: 2px solid %1; border-radius: 14px;"
                                              " font-size: 22px; font-weight: 800; }")
                                   .arg(BoviraTheme::kPrimary.name()));
    connect(m_recButton, &QPushButton::clicked, this, [this] { record(); });

    // The medication panel (two thirds) and the pregnancy panel (one third),
    // as tall as what they hold.
    m_medicationSlot = emptySlot("medicationSlot");
    m_pregnancySlot = emptySlot("pregnancySlot");
    auto *panels = new QHBoxLayout;
    panels->setSpacing(12);
    panels->addWidget(m_medicationSlot, 2, Qt::AlignTop);
    panels->addWidget(m_pregnancySlot, 1, Qt::AlignTop);

    column->addWidget(m_idsRow);
    column->addWidget(hero, 0, Qt::AlignHCenter);
    column->addWidget(m_recButton, 0, Qt::AlignHCenter);
    column->addLayout(panels);
    column->addStretch();
    return m_centerColumn;
}

void BreteWorkPage::placeIds()
{
    // What each box needs to show its text whole: a UID as its hint shows
    // it, a whole electronic tag, a short tattoo.
    const QFontMetrics metrics = edit(ChuteField::Rfid)->fontMetrics();
    const auto need = [&metrics](const QString &text) {
        return metrics.horizontalAdvance(text) + 2 * kIdBoxPadding + kIdFieldMargins;
    };
    const std::array<int, 3> needs = {need(kUidHint), need(kRfidRoomFor), need(kTattooRoomFor)};
    const int width = m_idsRow->width() > 0 ? m_idsRow->width() : m_idsRow->sizeHint().width();
    const int columns = width >= needs[0] + needs[1] + needs[2] + 2 * kIdsSpacing ? 3 : 2;
    if (columns == m_idsColumns)
        return;
    m_idsColumns = columns;
    for (QFrame *box : m_idBoxes)
        m_idsGrid->removeWidget(box);
    for (int column = 0; column < 3; ++column) {
        m_idsGrid->setColumnStretch(column, column < columns ? 1 : 0);
        m_idsGrid->setColumnMinimumWidth(column, column < columns ? needs[std::size_t(column)] : 0);
    }
    // Two to a row: the tattoo under the UID, the tag keeping its width.
    for (int i = 0; i < int(m_idBoxes.size()); ++i)
        m_idsGrid->addWidget(m_idBoxes.at(std::size_t(i)), i / columns, i % columns);
}

QWidget *BreteWorkPage::buildVisualTags()
{
    auto *tags = new QWidget;
    tags->setObjectName(QStringLiteral("visualTags"));
    auto *row = new QHBoxLayout(tags);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    const auto tagBox = [this](const char *boxName, const char *fieldName, ChuteField which, QLabel *&label) {
        auto *box = new ChuteBox(boxName);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(10, 8, 10, 8);
        inner->setSpacing(0);
        // The hint is the line under the box, whole: the field's large type
        // would cut it, so the empty field shows a dash.
        QLineEdit *field = bareField(fieldName, 30, 800, Qt::AlignCenter);
        field->setPlaceholderText(kDash);
        field->setToolTip(kTagHint);
        field->setValidator(new UpperCaseValidator(field));
        m_edits[std::size_t(which)] = field;
        // Two boxes side by side leave each little width: the lines under
        // the field wrap rather than lose their ends.
        label = makeTextLabel(QString(), 11, 400, "muted");
        label->setAlignment(Qt::AlignCenter);
        label->setBuddy(field);
        QLabel *hint = makeTextLabel(kTagHint, 10, 400, "muted");
        hint->setObjectName(QLatin1String(fieldName) + QStringLiteral("Hint"));
        hint->setAlignment(Qt::AlignCenter);
        inner->addWidget(field);
        inner->addWidget(label);
        inner->addWidget(hint);
        return static_cast<QFrame *>(box);
    };
    m_tagLeftBox = tagBox("tagLeftBox", "tagLeftField", ChuteField::TagLeft, m_tagLeftLabel);
    m_tagRightBox = tagBox("tagRightBox", "tagRightField", ChuteField::TagRight, m_tagRightLabel);

    const auto plus = [this](const char *objectName, const QString &tooltip) {
        auto *button = new QToolButton;
        button->setObjectName(QLatin1String(objectName));
        button->setText(QStringLiteral("+"));
        button->setToolTip(tooltip);
        button->setFixedSize(44, 44);
        button->setCursor(Qt::PointingHandCursor);
        QFont font = button->font();
        font.setPixelSize(22);
        font.setBold(true);
        button->setFont(font);
        connect(button, &QToolButton::clicked, this, [this] {
            if (!m_state->openSecondEar())
                return;
            // The ear just opened takes the keyboard.
            const bool rightEar = m_state->visualTagEar() == VisualTagEar::Right;
            edit(rightEar ? ChuteField::TagLeft : ChuteField::TagRight)->setFocus();
        });
        return button;
    };
    m_plusLeft = plus("plusLeftEar", QStringLiteral("Brinco da orelha esquerda"));
    m_plusRight = plus("plusRightEar", QStringLiteral("Brinco da orelha direita"));
    row->addWidget(m_plusLeft, 0, Qt::AlignVCenter);
    row->addWidget(m_tagLeftBox, 1);
    row->addWidget(m_tagRightBox, 1);
    row->addWidget(m_plusRight, 0, Qt::AlignVCenter);
    return tags;
}

QWidget *BreteWorkPage::buildBackColumn()
{
    auto *back = new QWidget;
    back->setObjectName(QStringLiteral("backColumn"));
    back->setFixedWidth(kBackColumnWidth);
    auto *column = new QVBoxLayout(back);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Both by keyboard too; either way the next scan is ready to come.
    m_prevTile = new PreviousAnimalTile;
    m_prevTile->setToolTip(QStringLiteral("Voltar animal anterior (Alt+←)"));
    connect(m_prevTile, &QPushButton::clicked, this, &BreteWorkPage::previousAnimal);
    m_prevTile->setFocusPolicy(Qt::NoFocus);
    m_newButton = new QPushButton(QStringLiteral("+ Novo"));
    m_newButton->setObjectName(QStringLiteral("newAnimalButton"));
    m_newButton->setStyleSheet(QStringLiteral("QPushButton { padding: 12px 2px; font-weight: 600; }"));
    m_newButton->setFocusPolicy(Qt::NoFocus);
    m_newButton->setToolTip(QStringLiteral("Novo animal (Ctrl+N)"));
    connect(m_newButton, &QPushButton::clicked, this, &BreteWorkPage::newAnimal);
    column->addWidget(m_prevTile, 1);
    column->addWidget(m_newButton);
    return back;
}

QWidget *BreteWorkPage::buildChartColumn()
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("chartColumn"));
    box->setProperty("role", QStringLiteral("outlinedBox"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    QLabel *title = plainLabel(QStringLiteral("Gráfico histórico de pesos"), 13, 700);
    title->setWordWrap(true);
    m_chart = new WeightHistoryChart;
    m_chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_noHistory = plainLabel(QStringLiteral("Sem histórico."), 13, 400, "muted");
    m_noHistory->setObjectName(QStringLiteral("noHistory"));
    m_noHistory->setAlignment(Qt::AlignCenter);
    m_noHistory->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(title);
    column->addWidget(m_chart, 1);
    column->addWidget(m_noHistory, 1);
    return box;
}


// --- input ---------------------------------------------------------------------------

void BreteWorkPage::forwardEdits()
{
    // The operator's changes go to the state; the page's own writes do not.
    for (const ChuteField which : kLineFields) {
        connect(edit(which), &QLineEdit::textChanged, this, [this, which](const QString &text) {
            if (!m_showing)
                m_state->editField(which, text);
        });
    }

    // Enter: an identifier searches at once and hands the keyboard to the
    // weight box; in the weight box it records. A tag reader's Enter ends
    // the tag it typed: that tag alone is searched, once, now.
    for (const ChuteField which : {ChuteField::Uid, ChuteField::Rfid, ChuteField::TagLeft, ChuteField::TagRight})
        connect(edit(which), &QLineEdit::returnPressed, this, [this, which] {
            if (which == ChuteField::Rfid) {
                m_state->cancelPendingLookup();
                // A weight typed where the tag goes is the weight.
                if (m_state->moveTypedWeightOutOfTag()) {
                    edit(ChuteField::Weight)->setFocus();
                    edit(ChuteField::Weight)->selectAll();
                    return;
                }
                identifiedByEnter(brete::LookupTrigger::Rfid);
            } else {
                identifiedByEnter(brete::LookupTrigger::All);
            }
        });
    connect(edit(ChuteField::Weight), &QLineEdit::returnPressed, this, [this] { record(); });
}

void BreteWorkPage::catchScans()
{
    m_scanCatcher = new ScanCatcher(this);
    m_scanCatcher->setStrayKeyField(identificationField());
    connect(m_scanCatcher, &ScanCatcher::began, this, [this](QWidget *target, bool stretch) {
        m_state->beginKeyRun(stretch);
        // A field the state does not hold gets its own text back.
        auto *line = qobject_cast<QLineEdit *>(target);
        const bool own = std::find(m_edits.begin(), m_edits.end(), line) != m_edits.end();
        QLineEdit *other = line && !own ? line : nullptr;
        m_runField = other;
        m_runFieldText = other ? other->text() : QString();
        if (stretch) {
            m_stretchField = other;
            m_stretchFieldText = m_runFieldText;
        }
    });
    // Told so that it cannot be missed: the next animal's messages wait.
    connect(m_scanCatcher, &ScanCatcher::notApplied, this, [this](bool all, const QString &typed) {
        SnackBar::orOwn(this)->keepClearOf(m_recButton);
        if (all)
            showChuteNotice(this, QStringLiteral("O registro falhou: o que foi digitado durante o envio não foi aplicado."));
        else if (!typed.isEmpty())
            showChuteNotice(this, QStringLiteral("Digitado durante o envio e não aplicado: ") + typed);
    });
    connect(m_scanCatcher, &ScanCatcher::scanned, this, [this](const brete::ScanRead &read, bool replayed) {
        if (!replayed) {
            const bool fromStretch = !read.before.isEmpty() && m_stretchField;
            if (QLineEdit *field = fromStretch ? m_stretchField.data() : m_runField.data())
                field->setText(fromStretch ? m_stretchFieldText : m_runFieldText);
        }
        m_runField = nullptr;
        m_stretchField = nullptr;
        m_state->takeScan(read, replayed);
    });
    // Identified by a scan: the weight is next.
    connect(m_state, &brete::ChuteWorkState::scanTaken, this, &BreteWorkPage::readyForWeight);
    // The page's keys, at every width: the tile and the button they press
    // may be hidden. While a record is sent they wait with the other keys.
    const auto command = [this](QKeySequence keys, void (BreteWorkPage::*run)()) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, run);
        m_commandShortcuts.append(shortcut);
    };
    command(QKeySequence(Qt::ALT | Qt::Key_Left), &BreteWorkPage::previousAnimal);
    command(QKeySequence(Qt::CTRL | Qt::Key_N), &BreteWorkPage::newAnimal);
    m_scanCatcher->setCommandKeys([this](QKeyCombination keys) {
        if (keys == QKeyCombination(Qt::AltModifier, Qt::Key_Left)) {
            previousAnimal();
            return true;
        }
        if (keys == QKeyCombination(Qt::ControlModifier, Qt::Key_N)) {
            newAnimal();
            return true;
        }
        return false;
    });
    // Typed during a send: a weight typed again is the animal's just sent;
    // what no weight can be (a visual tag, a tag typed by hand) is the next
    // animal's, and is taken as it would be typed then.
    m_scanCatcher->setKeepsTyped([](const QString &text) { return !brete::couldBeWeight(text); });
}

void BreteWorkPage::previousAnimal()
{
    if (m_state->sessionRecords().isEmpty())
        return;
    m_state->prevAnimal();
    readyForTag();
}

void BreteWorkPage::newAnimal()
{
    if (!m_state->isEditable())
        return;
    m_state->clearAnimal();
    readyForTag();
}

void BreteWorkPage::readyForTag()
{
    QLineEdit *field = identificationField();
    if (!field->isVisible() || !field->isEnabled())
        return;
    field->setFocus();
    field->selectAll();
}

void BreteWorkPage::readyForWeight()
{
    QLineEdit *weight = edit(ChuteField::Weight);
    if (!weight->isVisible() || !weight->isEnabled())
        return;
    weight->setFocus();
    weight->selectAll();
}

void BreteWorkPage::identifiedByEnter(QLatin1StringView trigger)
{
    m_state->lookup(trigger);
    // Identified: the weight is next.
    if (m_state->hasIdentifier() && m_state->isEditable())
        edit(ChuteField::Weight)->setFocus();
}

// --- recording and completion ---------------------------------------------------------

QCoro::Task<> BreteWorkPage::record()
{
    QPointer<BreteWorkPage> self(this);
    const brete::RecordOutcome outcome = co_await m_state->record();
    if (!self || outcome == brete::RecordOutcome::Refused)
        co_return;
    // Ready for the next animal (or for its weight, when its tag was read
    // while this one was sent, or typed in the weight box); after a failure,
    // for Enter again; without a weight to record, for the weight. A weight
    // left in the box is typed over, also when the box had the keyboard
    // already.
    const bool saved = outcome == brete::RecordOutcome::Saved;
    if ((saved && !m_state->hasIdentifier()) || outcome == brete::RecordOutcome::BadTag)
        readyForTag();
    else
        readyForWeight();
    // What was typed while the record was sent follows, in order, except
    // what was typed for the animal just recorded (a weight typed again):
    // the keys before the next animal's scan. After a failure the animal
    // stays for Enter again, and no key is applied over it. Either way the
    // operator is told what was not applied.
    using HeldKeys = ScanCatcher::HeldKeys;
    m_scanCatcher->releaseKeys(saved                                          ? HeldKeys::FromFirstScan
                               : outcome == brete::RecordOutcome::Failed ? HeldKeys::Drop
                                                                          : HeldKeys::Apply);
    if (!self)
        co_return;
    Q_EMIT recordFinished();
}

bool BreteWorkPage::isIdle() const
{
    return !m_state->isSaving() && m_scanCatcher->isIdle();
}

QCoro::Task<bool> BreteWorkPage::finishWork()
{
    QPointer<BreteWorkPage> self(this);
    if (!isIdle()) {
        showMessage(QStringLiteral("Terminando o registro em andamento antes de fechar…"));
        // Polled: the page may close meanwhile.
        while (self && !self->isIdle())
            co_await sleepFor(std::chrono::milliseconds(50));
        if (!self)
            co_return true;
    }
    const QStringList unrecorded = m_state->isReadOnly() ? QStringList() : m_state->unrecordedInput();
    if (unrecorded.isEmpty())
        co_return true;
    Question question{.objectName = "closeUnrecordedDialog",
                      .title = QStringLiteral("Fechar sem registrar?"),
                      .textName = "closeUnrecordedText",
                      .text = QStringLiteral("Digitado e ainda não registrado: %1. Para registrar, volte e use REC.")
                                  .arg(unrecorded.join(QStringLiteral("; "))),
                      .cancelName = "keepRecordingButton",
                      .cancelLabel = QStringLiteral("Voltar ao brete"),
                      .confirmName = "closeUnrecordedButton",
                      .confirmLabel = QStringLiteral("Fechar sem registrar"),
                      .confirmVariant = QStringLiteral("dangerFilled")};
    const bool close = co_await askQuestion(this, std::move(question));
    co_return close || !self;
}

QCoro::Task<> BreteWorkPage::complete()
{
    if (m_state->isReadOnly())
        co_return;
    QPointer<BreteWorkPage> self(this);
    Question question{.objectName = "completeDialog",
                      .title = QStringLiteral("Encerrar sessão?"),
                      .cancelName = "keepSessionButton",
                      .cancelLabel = QStringLiteral("Não"),
                      .confirmName = "confirmCompleteButton",
                      .confirmLabel = QStringLiteral("Encerrar"),
                      .confirmVariant = QStringLiteral("filled")};
    const bool confirmed = co_await askQuestion(this, std::move(question));
    if (!self)
        co_return;
    if (!confirmed) {
        Q_EMIT completeFinished();
        co_return;
    }
    const bool completed = co_await m_state->completeSession();
    if (!self)
        co_return;
    Q_EMIT completeFinished();
    if (completed)
        Q_EMIT closeRequested();
}

// --- layout and drawing --------------------------------------------------------------

int BreteWorkPage::wideWorkAreaHeight(int bodyHeight)
{
    return std::clamp(int(std::lround(kWorkAreaShare * bodyHeight)), kWorkAreaMin, kWorkAreaMax);
}

void BreteWorkPage::placeWorkArea()
{
    const int bodyWidth = m_body->width();
    const bool wide = bodyWidth >= kWideFrom;
    if (wide != m_wide || !m_placed) {
        m_placed = true;
        m_wide = wide;
        QWidget *focus = QApplication::focusWidget();
        const bool focusInside = focus && m_centerColumn->isAncestorOf(focus);
        while (QLayoutItem *item = m_workLayout->takeAt(0))
            delete item;
        if (wide) {
            // The side columns keep the work area's height at the top; the
            // centre column is as tall as what it holds.
            m_workLayout->setDirection(QBoxLayout::LeftToRight);
            m_workLayout->addWidget(m_backColumn, 0, Qt::AlignTop);
            m_workLayout->addWidget(m_centerColumn, 1);
            m_workLayout->addWidget(m_chartColumn, 0, Qt::AlignTop);
            m_backColumn->show();
        } else {
            m_workLayout->setDirection(QBoxLayout::TopToBottom);
            m_workLayout->addWidget(m_centerColumn);
            m_workLayout->addWidget(m_chartColumn);
            m_backColumn->hide();
        }
        m_centerColumn->show();
        if (focusInside)
            focus->setFocus();
    }
    if (wide) {
        const int height = wideWorkAreaHeight(m_body->height());
        m_workArea->setMinimumHeight(height);
        m_backColumn->setFixedHeight(height);
        m_chartColumn->setFixedSize(std::clamp(int(std::lround(kChartShare * bodyWidth)), kChartMinWidth,
                                               kChartMaxWidth),
                                    height);
    } else {
        m_workArea->setMinimumHeight(0);
        m_chartColumn->setMinimumWidth(0);
        m_chartColumn->setMaximumWidth(QWIDGETSIZE_MAX);
        m_chartColumn->setFixedHeight(kNarrowChartHeight);
    }
}

void BreteWorkPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeWorkArea();
    // Messages shown over the page (the scale's too) leave "REC" clear.
    if (SnackBar *bar = SnackBar::of(this))
        bar->keepClearOf(m_recButton);
}

void BreteWorkPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeWorkArea();
}

bool BreteWorkPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && event->type() == QEvent::Resize) {
        placeWorkArea();
    } else if (watched == m_idsRow && event->type() == QEvent::Resize) {
        placeIds();
    } else if ((watched == m_weightBox && event->type() == QEvent::Resize)
               || ((watched == m_sepBadgeSlot || watched == m_immBadgeSlot)
                   && event->type() == QEvent::LayoutRequest)) {
        placeCorner(m_sepBadgeSlot, true);
        placeCorner(m_immBadgeSlot, false);
    }
    return QWidget::eventFilter(watched, event);
}


void BreteWorkPage::render()
{
    const brete::ChuteWorkState &state = *m_state;
    const bool editable = state.isEditable();
    showFields();
    m_title->setFullText(state.name());
    m_subtitle->setFullText(state.subtitle());

    // Status pill: a found animal in the primary colour, a new one in blue.
    const QString status = state.lookupStatus().value_or(QString());
    const bool found = status.startsWith(kFound);
    const bool fresh = status == kNewAnimal;
    m_statusPill->setVisible(found || fresh);
    if (found || fresh) {
        const int room = m_pillSlot->width() - 2 * kStatusPillPadding;
        const QString shown = m_statusPill->fontMetrics().elidedText(status, Qt::ElideRight, room);
        m_statusPill->setText(shown);
        m_statusPill->setToolTip(shown == status ? QString() : status);
        m_statusPill->setStyleSheet(statusPillStyle(found ? BoviraTheme::kPrimary : kNewAnimalBlue));
    }
    const bool readOnly = state.isReadOnly();
    const bool sepMode = state.separation().sepMode();
    m_sepModeButton->setVisible(!readOnly);
    m_immButton->setVisible(!readOnly);
    m_completeButton->setVisible(!readOnly);
    m_sepModeButton->setText(sepMode ? QStringLiteral("Sair da separação") : QStringLiteral("Separar"));
    // The separation buttons also wait for the stored settings and the rules sheet.
    m_sepModeButton->setEnabled(state.separationButtonsEnabled());
    m_immButton->setEnabled(state.separationButtonsEnabled());
    m_completeButton->setEnabled(!state.isSaving());
    m_separationSlot->setVisible(sepMode && !readOnly);

    // While a record is sent the fields are off: the keyboard waits in the
    // header, out of the scrolled body (a field that loses it would hand it
    // down the page, which would scroll to show it), and still on the page,
    // where a scan made meanwhile is caught.
    if (state.isSaving() && !m_savingShown) {
        QWidget *focus = QApplication::focusWidget();
        if (focus && isAncestorOf(focus))
            m_header->setFocus(Qt::OtherFocusReason);
    }
    m_savingShown = state.isSaving();
    // Keys typed meanwhile wait for the page (record() releases them).
    if (m_scanCatcher && state.isSaving())
        m_scanCatcher->holdKeys();
    for (QShortcut *shortcut : std::as_const(m_commandShortcuts))
        shortcut->setEnabled(editable);
    for (const ChuteField which : kLineFields)
        edit(which)->setEnabled(editable);
    renderVisualTags();
    m_recButton->setAllowed(editable);
    m_recButton->setBusy(state.isSaving());
    m_prevTile->setEnabled(!state.sessionRecords().isEmpty());
    m_newButton->setEnabled(editable);

    m_chart->setSeries(state.chartKg(), state.chartLabels());
    m_chart->setVisible(!state.chartKg().isEmpty());
    m_noHistory->setVisible(state.chartKg().isEmpty());

}

void BreteWorkPage::showFields()
{
    const QScopedValueRollback<bool> showing(m_showing, true);
    for (const ChuteField which : kLineFields) {
        QLineEdit *field = edit(which);
        const QString &text = m_state->field(which);
        if (field->text() != text) {
            field->setText(text);
            // A weight written into the box while the operator is at it is
            // typed over (it selects its text as it takes the keyboard
            // too), and so is a tag written into the tag field that waits
            // for the next animal's; other texts are added to.
            if ((which == ChuteField::Weight || which == ChuteField::Rfid) && field->hasFocus())
                field->selectAll();
            else
                field->setCursorPosition(int(text.size()));
        }
    }
}

void BreteWorkPage::renderVisualTags()
{
    const bool rightEar = m_state->visualTagEar() == VisualTagEar::Right;
    const brete::EarSlots slots = m_state->earSlots();
    const bool both = slots.showLeft && slots.showRight;
    m_tagLeftBox->setVisible(slots.showLeft);
    m_tagRightBox->setVisible(slots.showRight);
    // A lone box's plus button stands on the side of the ear it opens.
    m_plusLeft->setVisible(slots.showPlus && rightEar);
    m_plusRight->setVisible(slots.showPlus && !rightEar);
    m_plusLeft->setEnabled(m_state->isEditable());
    m_plusRight->setEnabled(m_state->isEditable());
    const int pixelSize = both ? 24 : 30;
    for (QLineEdit *field : {edit(ChuteField::TagLeft), edit(ChuteField::TagRight)}) {
        if (field->font().pixelSize() != pixelSize) {
            QFont font = field->font();
            font.setPixelSize(pixelSize);
            field->setFont(font);
        }
    }
    // Side by side, an ear's name takes two lines: kept for both names, so
    // the boxes keep their height as a name changes with its text.
    for (QLabel *label : {m_tagLeftLabel, m_tagRightLabel})
        label->setMinimumHeight(both ? 2 * label->fontMetrics().lineSpacing() : 0);
    m_tagLeftLabel->setText(m_state->field(ChuteField::TagLeft).trimmed().isEmpty()
                                ? QStringLiteral("brinco visual padrão: orelha esquerda")
                                : QStringLiteral("brinco visual da orelha esquerda"));
    m_tagRightLabel->setText(m_state->field(ChuteField::TagRight).trimmed().isEmpty()
                                 ? QStringLiteral("brinco visual padrão: orelha direita")
                                 : QStringLiteral("brinco visual da orelha direita"));
}

void BreteWorkPage::showMessage(const QString &text)
{
    SnackBar::orOwn(this)->keepClearOf(m_recButton);
    showChuteMessage(this, text);
}

} // namespace bovira
