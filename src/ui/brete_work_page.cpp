#include "ui/brete_work_page.h"
#include "util/text.h"

#include "config/bovira_theme.h"
#include "data/brete/brete_repository.h"
#include "data/brete/medication_catalogue.h"
#include "data/brete/separation_values.h"
#include "data/db/app_database.h"
#include "data/settings/app_preferences.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "providers/service_container.h"
#include "ui/brete_home_page.h"
#include "ui/brete_work_panels.h"
#include "ui/chute_records_model.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/weight_history_chart.h"
#include "util/errors.h"
#include "util/number_format.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QToolButton>
#include <QValidator>

#include <algorithm>
#include <cmath>

namespace bovira {

namespace {

using namespace std::chrono_literals;

const QString kFound = QStringLiteral("Encontrado");
const QString kNewAnimal = QStringLiteral("Novo animal");
const QString kSearching = QStringLiteral("Buscando…");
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
constexpr int kVisualTagsMaxWidth = 420;
constexpr int kBoxesMaxWidth = 300;
// The details panel's cells: three per line above this content width, two above the next.
constexpr int kDetailsThreeAbove = 900;
constexpr int kDetailsTwoAbove = 520;
constexpr int kDetailsGap = 12;
constexpr int kRecordRowHeight = 34;
constexpr int kRecordsVisibleRows = 12;
const QColor kNewAnimalBlue(0xFF4A90D9);

constexpr int kRecordColumnWidths[ChuteRecordsModel::ColumnCount] = {52, 52, 150, 140, 96, 150, 90,
                                                                     90, 80, 110, 100, 110, 200, 100};

const QStringList kSexCodes = {QStringLiteral("M"), QStringLiteral("F")};
const QStringList kCategoryCodes = {QStringLiteral("bezerro"), QStringLiteral("bezerra"),   QStringLiteral("garrote"),
                                    QStringLiteral("novilha"), QStringLiteral("boi"),       QStringLiteral("vaca"),
                                    QStringLiteral("touro"),   QStringLiteral("matriz"),    QStringLiteral("reprodutor"),
                                    QStringLiteral("outro")};
const QStringList kBreedCodes = {QStringLiteral("nelore"),  QStringLiteral("angus"),      QStringLiteral("brahman"),
                                 QStringLiteral("hereford"), QStringLiteral("guzera"),    QStringLiteral("senepol"),
                                 QStringLiteral("cruzamento"), QStringLiteral("outro")};
const QStringList kStatusCodes = {QStringLiteral("active"), QStringLiteral("sold"),
                                  QStringLiteral("sold_frigorifico"), QStringLiteral("dead"),
                                  QStringLiteral("transferred"), QStringLiteral("missing"),
                                  QStringLiteral("excluded")};

QString textOf(const Json &object, const char *key)
{
    const Json &value = brete::jsonMember(object, key);
    return value.is_null() ? QString() : brete::jsonValueText(value);
}

std::optional<QString> noneIfEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QLabel *plainLabel(const QString &text, int pixelSize, int weight = 400, const char *role = nullptr)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    if (role)
        label->setProperty("role", QLatin1String(role));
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

// Turns typed letters into capitals as they are typed.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

// A framed box of the work area; its outline turns to the primary colour
// while one of its fields has the keyboard.
class ChuteBox : public QFrame
{
public:
    explicit ChuteBox(const char *objectName)
    {
        setObjectName(QLatin1String(objectName));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QWidget *focus = QApplication::focusWidget();
        const bool focused = focus && isAncestorOf(focus);
        painter.setPen(QPen(focused ? BoviraTheme::kPrimary : BoviraTheme::borderOf(this), focused ? 2.0 : 1.0));
        painter.setBrush(BoviraTheme::surfaceOf(this));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
};

// Text cut to at most `maxLines` lines, the last one ending in an ellipsis.
QString elideToLines(const QString &text, const QFont &font, int width, int maxLines)
{
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (int(lines.size()) == maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

// A label of at most `maxLines` lines that cuts the rest with an ellipsis.
class LinesLabel : public QLabel
{
public:
    explicit LinesLabel(int maxLines)
        : m_maxLines(maxLines)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void setFullText(const QString &text)
    {
        m_full = text;
        setToolTip(text);
        relayout();
    }
    const QString &fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        relayout();
    }

private:
    void relayout()
    {
        const QString shown = elideToLines(m_full, font(), contentsRect().width(), m_maxLines);
        if (shown != text())
            setText(shown);
    }

    int m_maxLines;
    QString m_full;
};

// The previous-animal tile: a large "‹" over "VOLTAR / ANIMAL / ANTERIOR".
class PreviousAnimalTile : public QPushButton
{
public:
    PreviousAnimalTile()
    {
        setObjectName(QStringLiteral("prevAnimalTile"));
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Voltar ao animal anterior"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ink = BoviraTheme::onSurfaceOf(this);
        if (!isEnabled())
            ink.setAlphaF(0.35f);
        painter.setPen(ink);
        QFont arrow = font();
        arrow.setPixelSize(34);
        arrow.setBold(true);
        QFont small = font();
        small.setPixelSize(10);
        small.setBold(true);
        const int lineHeight = QFontMetrics(small).height();
        const int arrowHeight = QFontMetrics(arrow).height();
        const int total = arrowHeight + 3 * lineHeight;
        int y = (height() - total) / 2;
        painter.setFont(arrow);
        painter.drawText(QRect(0, y, width(), arrowHeight), int(Qt::AlignCenter), QStringLiteral("‹"));
        y += arrowHeight;
        painter.setFont(small);
        for (const char *line : {"VOLTAR", "ANIMAL", "ANTERIOR"}) {
            painter.drawText(QRect(0, y, width(), lineHeight), int(Qt::AlignCenter), QLatin1String(line));
            y += lineHeight;
        }
    }
};

// The records table's first column: the group's badge, a small square
// tinted and outlined in the group colour with its number.
class RecordsDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QVariant group = index.data(ChuteRecordsModel::GroupNumberRole);
        if (index.column() != ChuteRecordsModel::SepColumn || !group.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        const QVariant tint = index.data(Qt::BackgroundRole);
        if (tint.isValid())
            painter->fillRect(option.rect, tint.value<QColor>());
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor color = index.data(ChuteRecordsModel::GroupColorRole).value<QColor>();
        QRectF badge(0, 0, 24, 24);
        badge.moveCenter(QRectF(option.rect).center());
        QColor fill = color;
        fill.setAlphaF(0.15f);
        painter->setBrush(fill);
        painter->setPen(QPen(color, 1.5));
        painter->drawRoundedRect(badge.adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
        QFont font = option.font;
        font.setPixelSize(12);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(badge, int(Qt::AlignCenter), QString::number(group.toInt()));
        painter->restore();
    }
};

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

// Sets the page's filling flag for its lifetime: the field listeners ignore
// the page's own writes. It returns to what it was also when a fill fails.
class BreteWorkPage::FillingScope
{
public:
    explicit FillingScope(BreteWorkPage &page)
        : m_page(page)
        , m_was(page.m_filling)
    {
        m_page.m_filling = true;
    }
    ~FillingScope() { m_page.m_filling = m_was; }
    FillingScope(const FillingScope &) = delete;
    FillingScope &operator=(const FillingScope &) = delete;

private:
    BreteWorkPage &m_page;
    bool m_was;
};

// --- building --------------------------------------------------------------------

BreteWorkPage::BreteWorkPage(ServiceContainer &services, QString farmId, QString sessionId, QString name,
                             bool readOnly, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_farmId(std::move(farmId))
    , m_sessionId(std::move(sessionId))
    , m_name(std::move(name))
    , m_readOnly(readOnly)
{
    setObjectName(QStringLiteral("breteWorkPage"));
    setAttribute(Qt::WA_StyledBackground);
    m_lookupTimer.setSingleShot(true);
    m_lookupTimer.setInterval(kLookupDebounce);
    connect(&m_lookupTimer, &QTimer::timeout, this, [this] {
        if (!m_filling)
            lookup(m_pendingTrigger);
    });

    m_recordsModel = new ChuteRecordsModel(this);
    m_recordsModel->setLocalizations(appLocalizationsFor(m_services.localePreference().value()));

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildHeader());
    page->addWidget(buildBody(), 1);

    // The identification field takes the keyboard whenever the page is given it.
    setFocusProxy(m_rfidEdit);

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
        m_recordsModel->setLocalizations(appLocalizationsFor(m_services.localePreference().value()));
        fillMetaChoices();
        render();
    });

    render();
    // The scale bar, separation, medication and pregnancy panels in their slots.
    new BreteWorkPanels(*this);

    // The loaders start once the host has connected to the page, each on its
    // own; the session becomes the one opened last.
    QMetaObject::invokeMethod(
        this,
        [this] {
            loadVaccines();
            loadSessionAnimals();
            loadFarmName();
            loadMeta();
            rememberSession();
        },
        Qt::QueuedConnection);
}

BreteWorkPage::~BreteWorkPage() = default;

QWidget *BreteWorkPage::buildHeader()
{
    auto *header = new QFrame;
    header->setObjectName(QStringLiteral("workHeader"));
    header->setProperty("role", QStringLiteral("appBar"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(4);

    auto *title = new LinesLabel(2);
    title->setObjectName(QStringLiteral("workTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_title = title;
    auto *subtitle = new LinesLabel(2);
    subtitle->setObjectName(QStringLiteral("workSubtitle"));
    subtitle->setProperty("role", QStringLiteral("muted"));
    QFont subtitleFont = subtitle->font();
    subtitleFont.setPixelSize(13);
    subtitle->setFont(subtitleFont);
    m_subtitle = subtitle;

    auto *controls = new QWidget;
    controls->setObjectName(QStringLiteral("headerControls"));
    auto *flow = new FlowLayout(controls, 8);
    m_backButton = new QPushButton(QStringLiteral("← Sessões"));
    m_backButton->setObjectName(QStringLiteral("backToSessions"));
    connect(m_backButton, &QPushButton::clicked, this, &BreteWorkPage::closeRequested);
    m_statusPill = plainLabel(QString(), 13, 600);
    m_statusPill->setObjectName(QStringLiteral("statusPill"));
    m_sepModeButton = new QPushButton(QStringLiteral("Separar"));
    m_sepModeButton->setObjectName(QStringLiteral("sepModeButton"));
    connect(m_sepModeButton, &QPushButton::clicked, this, &BreteWorkPage::separationModeRequested);
    m_immButton = new QPushButton(QStringLiteral("Sep. imediata"));
    m_immButton->setObjectName(QStringLiteral("immSepButton"));
    connect(m_immButton, &QPushButton::clicked, this, &BreteWorkPage::immediateRulesRequested);
    m_completeButton = new QPushButton(QStringLiteral("Encerrar sessão"));
    m_completeButton->setObjectName(QStringLiteral("completeButton"));
    connect(m_completeButton, &QPushButton::clicked, this, [this] { complete(); });
    for (QPushButton *button : {m_backButton, m_sepModeButton, m_immButton, m_completeButton}) {
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 8px 14px; }"));
        button->setFocusPolicy(Qt::TabFocus);
        flow->addWidget(button);
        if (button == m_backButton)
            flow->addWidget(m_statusPill);
    }
    m_separationSlot = emptySlot("separationSlot");

    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addSpacing(4);
    column->addWidget(controls);
    column->addWidget(m_separationSlot);
    return header;
}

QWidget *BreteWorkPage::buildBody()
{
    m_body = new QScrollArea;
    m_body->setObjectName(QStringLiteral("workBody"));
    m_body->setWidgetResizable(true);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->installEventFilter(this);

    m_bodyContent = new QWidget;
    m_bodyContent->setObjectName(QStringLiteral("workContent"));
    auto *column = new QVBoxLayout(m_bodyContent);
    column->setContentsMargins(16, 14, 16, 24);
    column->setSpacing(14);

    m_workArea = new QWidget;
    m_workArea->setObjectName(QStringLiteral("workArea"));
    m_workLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_workArea);
    m_workLayout->setContentsMargins(0, 0, 0, 0);
    m_workLayout->setSpacing(12);
    m_backColumn = buildBackColumn();
    m_centerColumn = buildCenterColumn();
    m_centerScroll = new QScrollArea;
    m_centerScroll->setObjectName(QStringLiteral("centerScroll"));
    m_centerScroll->setWidgetResizable(true);
    m_centerScroll->setFrameShape(QFrame::NoFrame);
    m_centerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chartColumn = buildChartColumn();
    m_backColumn->setParent(m_workArea);
    m_centerScroll->setParent(m_workArea);
    m_chartColumn->setParent(m_workArea);

    column->addWidget(m_workArea);
    column->addWidget(buildDetailsPanel());
    column->addWidget(buildRecordsBox());
    column->addStretch();
    m_body->setWidget(m_bodyContent);
    return m_body;
}

QWidget *BreteWorkPage::buildCenterColumn()
{
    auto *center = new QWidget;
    center->setObjectName(QStringLiteral("centerColumn"));
    auto *column = new QVBoxLayout(center);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(12);

    // UID, RFID and tattoo: three equal small fields.
    const auto wireField = [](const char *boxName, const QString &label, QLineEdit *edit) {
        auto *box = new ChuteBox(boxName);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(12, 8, 12, 8);
        inner->setSpacing(2);
        QLabel *caption = plainLabel(label, 11, 700, "muted");
        caption->setBuddy(edit);
        inner->addWidget(caption);
        inner->addWidget(edit);
        return box;
    };
    m_uidEdit = bareField("uidField", 16, 600, Qt::AlignLeft | Qt::AlignVCenter);
    m_uidEdit->setPlaceholderText(QStringLiteral("BR-XXXXXXXX"));
    m_rfidEdit = bareField("rfidField", 16, 600, Qt::AlignLeft | Qt::AlignVCenter);
    m_rfidEdit->setPlaceholderText(QStringLiteral("Somente números"));
    m_tattooEdit = bareField("tattooField", 16, 600, Qt::AlignLeft | Qt::AlignVCenter);
    auto *ids = new QHBoxLayout;
    ids->setSpacing(10);
    ids->addWidget(wireField("uidBox", QStringLiteral("UID"), m_uidEdit), 1);
    ids->addWidget(wireField("rfidBox", QStringLiteral("RFID"), m_rfidEdit), 1);
    ids->addWidget(wireField("tattooBox", QStringLiteral("TATUAGEM"), m_tattooEdit), 1);
    column->addLayout(ids);

    // The visual tags, the branding and weight boxes and the scale bar,
    // centred at the top.
    auto *hero = new QWidget;
    hero->setObjectName(QStringLiteral("heroColumn"));
    hero->setMaximumWidth(kVisualTagsMaxWidth);
    auto *heroColumn = new QVBoxLayout(hero);
    heroColumn->setContentsMargins(0, 0, 0, 0);
    heroColumn->setSpacing(10);
    heroColumn->addWidget(buildVisualTags());

    const auto heroBox = [](const char *boxName, QLineEdit *edit, const QString &label) {
        auto *box = new ChuteBox(boxName);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(10, 8, 10, 8);
        inner->setSpacing(0);
        inner->addWidget(edit);
        QLabel *caption = plainLabel(label, 12, 400, "muted");
        caption->setAlignment(Qt::AlignCenter);
        caption->setBuddy(edit);
        inner->addWidget(caption);
        return box;
    };
    m_brandingEdit = bareField("brandingField", 18, 800, Qt::AlignCenter);
    m_brandingEdit->setPlaceholderText(kDash);
    m_brandingEdit->setValidator(new UpperCaseValidator(m_brandingEdit));
    m_weightEdit = bareField("weightField", 26, 800, Qt::AlignCenter);
    m_weightEdit->setPlaceholderText(QStringLiteral("0"));
    m_weightEdit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_weightEdit->setStyleSheet(m_weightEdit->styleSheet()
                                + QStringLiteral(" QLineEdit { color: %1; }").arg(BoviraTheme::kPrimary.name()));
    auto *boxes = new QWidget;
    boxes->setObjectName(QStringLiteral("brandingWeightRow"));
    boxes->setMaximumWidth(kBoxesMaxWidth);
    auto *boxesRow = new QHBoxLayout(boxes);
    boxesRow->setContentsMargins(0, 0, 0, 0);
    boxesRow->setSpacing(10);
    boxesRow->addWidget(heroBox("brandingBox", m_brandingEdit, QStringLiteral("marca a fogo")), 1);
    m_weightBox = heroBox("weightBox", m_weightEdit, QStringLiteral("peso kg"));
    boxesRow->addWidget(m_weightBox, 1);
    m_sepBadgeSlot = emptySlot("sepBadgeSlot", m_weightBox);
    m_immBadgeSlot = emptySlot("immBadgeSlot", m_weightBox);
    for (QWidget *slot : {static_cast<QWidget *>(m_weightBox), m_sepBadgeSlot, m_immBadgeSlot})
        slot->installEventFilter(this);
    heroColumn->addWidget(boxes, 0, Qt::AlignHCenter);
    m_scaleBarSlot = emptySlot("scaleBarSlot");
    heroColumn->addWidget(m_scaleBarSlot);
    column->addWidget(hero, 0, Qt::AlignHCenter);

    // The medication panel (two thirds) and the pregnancy panel (one third).
    m_medicationSlot = emptySlot("medicationSlot");
    m_pregnancySlot = emptySlot("pregnancySlot");
    auto *panels = new QHBoxLayout;
    panels->setSpacing(12);
    panels->addWidget(m_medicationSlot, 2, Qt::AlignTop);
    panels->addWidget(m_pregnancySlot, 1, Qt::AlignTop);
    column->addLayout(panels);

    m_recButton = new ActionButton(QStringLiteral("outlined"));
    m_recButton->setObjectName(QStringLiteral("recButton"));
    m_recButton->setLabel(QStringLiteral("REC"));
    m_recButton->setMinimumSize(220, 56);
    m_recButton->setStyleSheet(QStringLiteral("QPushButton { border: 2px solid %1; border-radius: 14px;"
                                              " font-size: 22px; font-weight: 800; }")
                                   .arg(BoviraTheme::kPrimary.name()));
    connect(m_recButton, &QPushButton::clicked, this, [this] { record(); });
    column->addWidget(m_recButton, 0, Qt::AlignHCenter);
    column->addStretch();

    // Listeners: identifier changes look the animal up after a pause; a
    // typed weight stops the scale from overwriting it.
    connect(m_uidEdit, &QLineEdit::textChanged, this, [this] { onIdentifierChanged(brete::LookupTrigger::Uid); });
    connect(m_rfidEdit, &QLineEdit::textChanged, this, [this] { onIdentifierChanged(brete::LookupTrigger::Rfid); });
    connect(m_tattooEdit, &QLineEdit::textChanged, this,
            [this] { onIdentifierChanged(brete::LookupTrigger::Tattoo); });
    connect(m_tagLeftEdit, &QLineEdit::textChanged, this, [this] {
        if (m_filling)
            return;
        render();
        scheduleLookup(brete::LookupTrigger::TagLeft);
    });
    connect(m_tagRightEdit, &QLineEdit::textChanged, this, [this] {
        if (m_filling)
            return;
        render();
        scheduleLookup(brete::LookupTrigger::TagRight);
    });
    connect(m_weightEdit, &QLineEdit::textChanged, this, &BreteWorkPage::onWeightChanged);

    // Enter: an identifier searches at once and hands the keyboard to the
    // weight box; in the weight box it records.
    for (QLineEdit *edit : {m_uidEdit, m_rfidEdit, m_tagLeftEdit, m_tagRightEdit})
        connect(edit, &QLineEdit::returnPressed, this, [this, edit] {
            if (edit == m_rfidEdit)
                m_lookupTimer.stop(); // the reader's Enter ends its tag: searched once, now
            identifiedByEnter();
        });
    connect(m_weightEdit, &QLineEdit::returnPressed, this, [this] { record(); });
    return center;
}

QWidget *BreteWorkPage::buildVisualTags()
{
    auto *tags = new QWidget;
    tags->setObjectName(QStringLiteral("visualTags"));
    auto *row = new QHBoxLayout(tags);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    const auto tagBox = [this](const char *boxName, const char *fieldName, QLineEdit *&edit, QLabel *&label) {
        auto *box = new ChuteBox(boxName);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(10, 8, 10, 8);
        inner->setSpacing(0);
        edit = bareField(fieldName, 30, 800, Qt::AlignCenter);
        edit->setPlaceholderText(kTagHint);
        edit->setValidator(new UpperCaseValidator(edit));
        label = plainLabel(QString(), 11, 400, "muted");
        label->setAlignment(Qt::AlignCenter);
        label->setBuddy(edit);
        QLabel *hint = plainLabel(kTagHint, 10, 400, "muted");
        hint->setAlignment(Qt::AlignCenter);
        inner->addWidget(edit);
        inner->addWidget(label);
        inner->addWidget(hint);
        return static_cast<QFrame *>(box);
    };
    m_tagLeftBox = tagBox("tagLeftBox", "tagLeftField", m_tagLeftEdit, m_tagLeftLabel);
    m_tagRightBox = tagBox("tagRightBox", "tagRightField", m_tagRightEdit, m_tagRightLabel);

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
            if (!isEditable())
                return;
            m_secondEarOpen = true;
            render();
            // The ear just opened takes the keyboard.
            const QString ear = m_services.visualTagEar().value();
            (ear == VisualTagEar::Right ? m_tagLeftEdit : m_tagRightEdit)->setFocus();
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
    m_prevTile = new PreviousAnimalTile;
    connect(m_prevTile, &QPushButton::clicked, this, &BreteWorkPage::prevAnimal);
    m_prevTile->setFocusPolicy(Qt::NoFocus);
    m_newButton = new QPushButton(QStringLiteral("+ Novo"));
    m_newButton->setObjectName(QStringLiteral("newAnimalButton"));
    m_newButton->setStyleSheet(QStringLiteral("QPushButton { padding: 12px 2px; font-weight: 600; }"));
    m_newButton->setFocusPolicy(Qt::NoFocus);
    connect(m_newButton, &QPushButton::clicked, this, [this] {
        clearAnimal();
        m_rfidEdit->setFocus();
    });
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

QWidget *BreteWorkPage::buildDetailsPanel()
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("detailsPanel"));
    box->setProperty("role", QStringLiteral("outlinedBox"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(8);
    m_detailsToggle = new QToolButton;
    m_detailsToggle->setObjectName(QStringLiteral("detailsToggle"));
    m_detailsToggle->setText(QStringLiteral("Detalhes do animal — editar todas as informações"));
    m_detailsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_detailsToggle->setArrowType(Qt::RightArrow);
    m_detailsToggle->setAutoRaise(true);
    m_detailsToggle->setCursor(Qt::PointingHandCursor);
    m_detailsToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_detailsToggle->setMinimumHeight(40);
    QFont bold = m_detailsToggle->font();
    bold.setWeight(QFont::DemiBold);
    m_detailsToggle->setFont(bold);

    m_detailsContent = new QWidget;
    m_detailsContent->setObjectName(QStringLiteral("detailsContent"));
    m_detailsContent->installEventFilter(this);
    m_detailsGrid = new QGridLayout(m_detailsContent);
    m_detailsGrid->setContentsMargins(0, 0, 0, 8);
    m_detailsGrid->setHorizontalSpacing(kDetailsGap);
    m_detailsGrid->setVerticalSpacing(kDetailsGap);
    m_detailsContent->hide();
    connect(m_detailsToggle, &QToolButton::clicked, this, [this] {
        const bool open = !m_detailsContent->isVisibleTo(m_detailsContent->parentWidget());
        m_detailsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_detailsContent->setVisible(open);
    });

    const auto choice = [](const char *objectName) {
        auto *combo = new ElidedComboBox;
        combo->setObjectName(QLatin1String(objectName));
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return static_cast<QComboBox *>(combo);
    };
    m_nameEdit = new QLineEdit;
    m_nameEdit->setObjectName(QStringLiteral("nameField"));
    m_sexChoice = choice("sexChoice");
    m_categoryChoice = choice("categoryChoice");
    m_breedChoice = choice("breedChoice");
    m_birthEdit = new QLineEdit;
    m_birthEdit->setObjectName(QStringLiteral("birthField"));
    m_birthEdit->setPlaceholderText(QStringLiteral("AAAA-MM-DD"));
    m_statusChoice = choice("statusChoice");
    m_paddockChoice = choice("paddockChoice");
    m_sireChoice = choice("sireChoice");
    m_damChoice = choice("damChoice");
    m_notesEdit = new QPlainTextEdit;
    m_notesEdit->setObjectName(QStringLiteral("notesField"));
    m_notesEdit->setTabChangesFocus(true);
    m_notesEdit->setFixedHeight(2 * m_notesEdit->fontMetrics().lineSpacing() + 34);

    const auto cell = [](const QString &label, QWidget *control) {
        auto *widget = new QWidget;
        auto *inner = new QVBoxLayout(widget);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(4);
        QLabel *caption = plainLabel(label, 12, 400, "muted");
        caption->setBuddy(control);
        inner->addWidget(caption);
        inner->addWidget(control);
        return widget;
    };
    m_detailCells = {cell(QStringLiteral("Nome / apelido"), m_nameEdit),
                     cell(QStringLiteral("Sexo"), m_sexChoice),
                     cell(QStringLiteral("Categoria"), m_categoryChoice),
                     cell(QStringLiteral("Raça"), m_breedChoice),
                     cell(QStringLiteral("Data de nascimento"), m_birthEdit),
                     cell(QStringLiteral("Status"), m_statusChoice),
                     cell(QStringLiteral("Piquete atual"), m_paddockChoice),
                     cell(QStringLiteral("Pai"), m_sireChoice),
                     cell(QStringLiteral("Mãe"), m_damChoice),
                     cell(QStringLiteral("Observações"), m_notesEdit)};
    buildDetailsGrid(3);
    fillMetaChoices();

    // Each choice sets its page field and redraws the page.
    const auto codeAt = [](QComboBox *combo, int index) { return combo->itemData(index).toString(); };
    connect(m_sexChoice, &QComboBox::activated, this, [this, codeAt](int index) { setSex(codeAt(m_sexChoice, index)); });
    connect(m_categoryChoice, &QComboBox::activated, this, [this, codeAt](int index) {
        m_category = codeAt(m_categoryChoice, index);
        render();
    });
    connect(m_breedChoice, &QComboBox::activated, this, [this, codeAt](int index) {
        m_breed = codeAt(m_breedChoice, index);
        render();
    });
    connect(m_statusChoice, &QComboBox::activated, this, [this, codeAt](int index) {
        m_status = codeAt(m_statusChoice, index);
        render();
    });
    const auto idChoice = [this, codeAt](QComboBox *combo, std::optional<QString> &field) {
        connect(combo, &QComboBox::activated, this, [this, combo, &field, codeAt](int index) {
            field = noneIfEmpty(codeAt(combo, index));
            render();
        });
    };
    idChoice(m_paddockChoice, m_paddockId);
    idChoice(m_sireChoice, m_sireId);
    idChoice(m_damChoice, m_damId);

    column->addWidget(m_detailsToggle);
    column->addWidget(m_detailsContent);
    return box;
}

void BreteWorkPage::buildDetailsGrid(int columns)
{
    if (columns == m_detailColumns)
        return;
    m_detailColumns = columns;
    while (QLayoutItem *item = m_detailsGrid->takeAt(0))
        delete item;
    for (int c = 0; c < 3; ++c)
        m_detailsGrid->setColumnStretch(c, c < columns ? 1 : 0);
    const int count = int(m_detailCells.size());
    for (int i = 0; i < count - 1; ++i)
        m_detailsGrid->addWidget(m_detailCells.at(i), i / columns, i % columns);
    // The notes take the whole width.
    m_detailsGrid->addWidget(m_detailCells.last(), (count - 2) / columns + 1, 0, 1, columns);
}

void BreteWorkPage::fillMetaChoices()
{
    const DomainLabels labels(appLocalizationsFor(m_services.localePreference().value()));
    const auto fill = [](QComboBox *combo, const QList<std::pair<QString, QString>> &entries) {
        const QSignalBlocker quiet(combo);
        combo->clear();
        for (const auto &[code, label] : entries)
            combo->addItem(label, code);
    };
    QList<std::pair<QString, QString>> entries;
    for (const QString &code : kSexCodes)
        entries.append({code, labels.sex(code)});
    fill(m_sexChoice, entries);
    entries.clear();
    for (const QString &code : kCategoryCodes)
        entries.append({code, labels.category(code)});
    fill(m_categoryChoice, entries);
    entries.clear();
    for (const QString &code : kBreedCodes)
        entries.append({code, labels.breed(code)});
    fill(m_breedChoice, entries);
    entries.clear();
    for (const QString &code : kStatusCodes)
        entries.append({code, labels.status(code)});
    fill(m_statusChoice, entries);

    entries = {{QString(), kDash}};
    for (const db::PaddockRow &paddock : std::as_const(m_paddocks))
        entries.append({paddock.id, paddock.moduleName.isEmpty()
                                        ? paddock.name
                                        : QString(paddock.moduleName + QStringLiteral(" / ") + paddock.name)});
    fill(m_paddockChoice, entries);
    entries = {{QString(), kDash}};
    for (const db::CattleRow &animal : std::as_const(m_farmCattle))
        entries.append({animal.id, animal.name.isEmpty() ? animal.uid
                                                         : QString(animal.uid + QStringLiteral(" — ") + animal.name)});
    fill(m_sireChoice, entries);
    fill(m_damChoice, entries);
}

QWidget *BreteWorkPage::buildRecordsBox()
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("recordsBox"));
    box->setProperty("role", QStringLiteral("outlinedBox"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    m_recordsTitle = plainLabel(QString(), 15, 700);
    m_recordsTitle->setObjectName(QStringLiteral("recordsTitle"));
    m_recordsTitle->setAlignment(Qt::AlignCenter);
    m_recordsTitle->setWordWrap(true);
    m_noRecords = plainLabel(QStringLiteral("Nenhum animal registrado ainda."), 13, 400, "muted");
    m_noRecords->setObjectName(QStringLiteral("noRecords"));
    m_noRecords->setAlignment(Qt::AlignCenter);

    m_recordsTable = new QTableView;
    m_recordsTable->setObjectName(QStringLiteral("recordsTable"));
    m_recordsTable->setModel(m_recordsModel);
    m_recordsTable->setItemDelegate(new RecordsDelegate(m_recordsTable));
    m_recordsTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_recordsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_recordsTable->setFocusPolicy(Qt::ClickFocus);
    m_recordsTable->setShowGrid(false);
    m_recordsTable->setWordWrap(false);
    m_recordsTable->setTextElideMode(Qt::ElideRight);
    m_recordsTable->verticalHeader()->hide();
    m_recordsTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_recordsTable->verticalHeader()->setDefaultSectionSize(kRecordRowHeight);
    QHeaderView *header = m_recordsTable->horizontalHeader();
    header->setProperty("role", QStringLiteral("listHeader"));
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    header->setFixedHeight(34);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < ChuteRecordsModel::ColumnCount; ++c)
        header->resizeSection(c, kRecordColumnWidths[c]);
    m_recordsTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_recordsTable->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_recordsTable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_recordsTable->installEventFilter(this);
    connect(m_recordsTable, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (m_sepMode && !m_readOnly)
            Q_EMIT recordRowTapped(index.data(ChuteRecordsModel::AnimalIdRole).toString());
    });

    column->addWidget(m_recordsTitle);
    column->addWidget(m_noRecords);
    // Centred once it is as wide as its columns.
    auto *centred = new QHBoxLayout;
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(0);
    centred->addWidget(m_recordsTable, 1);
    centred->addStretch(0);
    column->addLayout(centred);
    return box;
}

// --- loaders -----------------------------------------------------------------------

QCoro::Task<> BreteWorkPage::loadVaccines()
{
    QPointer<BreteWorkPage> self(this);
    std::optional<QList<Json>> vaccines;
    try {
        const std::shared_ptr<brete::MedicationCatalogue> catalogue = m_services.medicationCatalogue();
        vaccines = co_await catalogue->listVaccines(m_sessionId, m_farmId);
    } catch (const std::exception &) {
        // The list stays empty.
    }
    if (!self || !vaccines)
        co_return;
    m_vaccines = std::move(*vaccines);
    render();
}

QCoro::Task<> BreteWorkPage::loadSessionAnimals()
{
    QPointer<BreteWorkPage> self(this);
    std::optional<QList<Json>> records;
    try {
        const std::shared_ptr<brete::BreteRepository> repository = m_services.breteRepository();
        records = co_await repository->listSessionRecords(m_sessionId);
    } catch (const std::exception &) {
        // The table keeps what it showed.
    }
    if (!self)
        co_return;
    if (records) {
        m_sessionRecords = std::move(*records);
        m_recordsModel->setRecords(m_sessionRecords);
        render();
    }
    Q_EMIT sessionRecordsLoaded();
}

QCoro::Task<> BreteWorkPage::loadFarmName()
{
    try {
        const std::optional<db::FarmRow> farm = m_services.database()->getFarm(m_farmId);
        m_farmName = farm ? farm->name : QString();
    } catch (const std::exception &) {
        m_farmName.clear();
    }
    render();
    co_return;
}

QCoro::Task<> BreteWorkPage::loadMeta()
{
    try {
        const std::shared_ptr<db::AppDatabase> database = m_services.database();
        QList<db::PaddockRow> paddocks = database->listPaddocks(m_farmId);
        QList<db::CattleRow> cattle = database->listActiveCattle(m_farmId);
        m_paddocks = std::move(paddocks);
        m_farmCattle = std::move(cattle);
    } catch (const std::exception &) {
        co_return;
    }
    fillMetaChoices();
    render();
}

QCoro::Task<> BreteWorkPage::rememberSession()
{
    try {
        co_await BreteHomePage::rememberLastSession(m_services.settings(), m_farmId, m_sessionId, m_name);
    } catch (const std::exception &) {
        // The start page offers the session in its lists all the same.
    }
}

// --- identification and lookup ----------------------------------------------------

void BreteWorkPage::onIdentifierChanged(const QString &trigger)
{
    if (m_filling)
        return;
    scheduleLookup(trigger);
}

void BreteWorkPage::scheduleLookup(const QString &trigger)
{
    if (m_filling || m_readOnly || m_saving)
        return;
    m_pendingTrigger = trigger;
    m_lookupTimer.start();
}

void BreteWorkPage::setLookupDebounce(std::chrono::milliseconds pause)
{
    m_lookupTimer.setInterval(pause);
}

void BreteWorkPage::identifiedByEnter()
{
    lookup(brete::LookupTrigger::All);
    // Identified: the weight is next.
    const QList<QLineEdit *> identifiers = {m_uidEdit, m_rfidEdit, m_tattooEdit, m_tagLeftEdit, m_tagRightEdit};
    const bool typed = std::any_of(identifiers.cbegin(), identifiers.cend(),
                                   [](const QLineEdit *edit) { return !edit->text().trimmed().isEmpty(); });
    if (typed && isEditable())
        m_weightEdit->setFocus();
}

QCoro::Task<> BreteWorkPage::lookup(QString trigger)
{
    return runLookup(std::move(trigger), false);
}

QCoro::Task<> BreteWorkPage::runLookup(QString trigger, bool keepRecordIndex)
{
    if (m_filling || m_readOnly) {
        Q_EMIT lookupFinished();
        co_return;
    }
    brete::LookupFields fields;
    fields.uid = m_uidEdit->text();
    fields.rfid = m_rfidEdit->text();
    fields.tattoo = m_tattooEdit->text();
    fields.tagLeft = m_tagLeftEdit->text();
    fields.tagRight = m_tagRightEdit->text();
    fields.foundUid = m_foundUid;
    fields.hasLocalAnimal = m_localCattle.has_value();
    fields.localElectronicTag = m_localCattle ? m_localCattle->electronicTag : QString();
    const std::optional<brete::ChuteLookupKeys> keys = brete::lookupKeysFor(trigger, fields);
    if (!keys) {
        Q_EMIT lookupFinished();
        co_return;
    }
    const int number = ++m_lookupSeq;
    if (!m_lookupStatus || !m_lookupStatus->startsWith(kFound)) {
        m_lookupStatus = kSearching;
        render();
    }

    QPointer<BreteWorkPage> self(this);
    const QString farmId = m_farmId;
    const QString sessionId = m_sessionId;
    const brete::ChuteLookupKeys searched = *keys;
    std::optional<db::CattleRow> local;
    std::optional<Json> online;
    bool failed = false;
    try {
        const std::shared_ptr<brete::BreteRepository> repository = m_services.breteRepository();
        local = repository->lookupLocal(farmId, searched);
        online = co_await repository->lookupOnline(sessionId, searched);
    } catch (const std::exception &) {
        failed = true;
    }
    if (!self)
        co_return;
    // A failed lookup shows nothing; an answer overtaken by a newer lookup,
    // a fill or a clear is dropped.
    if (failed || number != m_lookupSeq) {
        Q_EMIT lookupFinished();
        co_return;
    }

    m_localCattle = local;
    m_onlineLookup = online;
    if (!keepRecordIndex)
        m_recordIndex = -1;
    Json history;
    bool foundOnline = false;
    if (online) {
        history = brete::jsonMember(*online, "weight_history");
        const Json &found = brete::jsonMember(*online, "found");
        foundOnline = found.is_boolean() && found.get<bool>();
    }
    if (local) {
        fillFromLocal(*local, history);
    } else if (!online || !foundOnline) {
        m_localCattle.reset();
        m_onlineLookup.reset();
        m_foundUid.reset();
        m_lookupStatus = kNewAnimal;
        {
            // The identifiers of the animal shown before go with it.
            const FillingScope filling(*this);
            if (trigger == brete::LookupTrigger::TagLeft || trigger == brete::LookupTrigger::TagRight) {
                m_uidEdit->clear();
                m_rfidEdit->clear();
            } else if (trigger == brete::LookupTrigger::Rfid) {
                m_uidEdit->clear();
            } else if (trigger == brete::LookupTrigger::Uid) {
                m_rfidEdit->clear();
            }
        }
        applyWeightSeries({});
    } else if (const Json &cattle = brete::jsonMember(*online, "cattle"); cattle.is_object()) {
        const Json copy = cattle;
        fillFromCattleMap(copy, history);
    } else {
        m_foundUid.reset();
        m_lookupStatus = kNewAnimal;
        applyWeightSeries({});
    }
    render();
    Q_EMIT lookupFinished();
}

void BreteWorkPage::setFieldText(QLineEdit *field, const QString &text)
{
    if (field->text() == text)
        return;
    const FillingScope filling(*this);
    field->setText(text);
    field->setCursorPosition(int(text.size()));
}

void BreteWorkPage::fillFromLocal(const db::CattleRow &row, const Json &history)
{
    const FillingScope filling(*this);
    if (!row.sex.isEmpty())
        m_sex = row.sex;
    m_pregnancyStatus = row.pregnancyStatus;
    const auto write = [this](QLineEdit *field, const QString &value) {
        if (!value.isEmpty())
            setFieldText(field, value);
    };
    write(m_uidEdit, row.uid);
    write(m_rfidEdit, row.electronicTag);
    write(m_tattooEdit, row.tattoo);
    write(m_brandingEdit, row.branding);
    write(m_nameEdit, row.name);
    if (!row.notes.isEmpty())
        m_notesEdit->setPlainText(row.notes);
    write(m_birthEdit, row.birthDate.value_or(QString()));
    if (!row.category.isEmpty())
        m_category = row.category;
    if (!row.breed.isEmpty())
        m_breed = row.breed;
    if (!row.status.isEmpty())
        m_status = row.status;
    m_paddockId = row.currentPaddockId;
    applyVisualTags(row.visualTagLeft, row.visualTagRight);
    if (m_weightEdit->text().trimmed().isEmpty() && row.currentWeightKg)
        setFieldText(m_weightEdit, brete::wholeKilograms(*row.currentWeightKg));
    applyWeightSeries(brete::weightSeriesOf(history, row.currentWeightKg));
    m_lookupStatus = QStringLiteral("Encontrado: ") + row.uid;
    stabilizeAfterFill(row.uid);
}

void BreteWorkPage::fillFromCattleMap(const Json &cattle, const Json &history)
{
    const FillingScope filling(*this);
    const QString sex = textOf(cattle, "sex");
    if (sex == QLatin1StringView("M") || sex == QLatin1StringView("F"))
        m_sex = sex;
    if (!brete::jsonMember(cattle, "pregnancy_status").is_null())
        m_pregnancyStatus = textOf(cattle, "pregnancy_status");
    const auto write = [this, &cattle](QLineEdit *field, const char *key) {
        const QString value = textOf(cattle, key);
        if (!value.isEmpty())
            setFieldText(field, value);
    };
    const QString uid = textOf(cattle, "uid");
    write(m_uidEdit, "uid");
    write(m_rfidEdit, "electronic_tag");
    write(m_tattooEdit, "tattoo");
    write(m_brandingEdit, "branding");
    write(m_nameEdit, "name");
    if (const QString notes = textOf(cattle, "notes"); !notes.isEmpty())
        m_notesEdit->setPlainText(notes);
    for (const auto &[key, field] : {std::pair{"category", &m_category}, std::pair{"breed", &m_breed},
                                     std::pair{"status", &m_status}}) {
        if (const QString value = textOf(cattle, key); !value.isEmpty())
            *field = value;
    }
    write(m_birthEdit, "birth_date");
    m_paddockId = noneIfEmpty(textOf(cattle, "current_paddock"));
    m_sireId = noneIfEmpty(textOf(cattle, "sire"));
    m_damId = noneIfEmpty(textOf(cattle, "dam"));
    applyVisualTags(textOf(cattle, "visual_tag_left"), textOf(cattle, "visual_tag_right"));
    const std::optional<double> kg = brete::readPointDecimal(textOf(cattle, "current_weight_kg"));
    if (m_weightEdit->text().trimmed().isEmpty() && kg && *kg > 0)
        setFieldText(m_weightEdit, brete::wholeKilograms(*kg));
    applyWeightSeries(brete::weightSeriesOf(history, kg));
    m_lookupStatus = uid.isEmpty() ? kFound : QString(QStringLiteral("Encontrado: ") + uid);
    stabilizeAfterFill(uid);
}

void BreteWorkPage::applyVisualTags(const QString &left, const QString &right)
{
    const QString l = left.trimmed().toUpper();
    const QString r = right.trimmed().toUpper();
    if (!l.isEmpty())
        setFieldText(m_tagLeftEdit, l);
    if (!r.isEmpty())
        setFieldText(m_tagRightEdit, r);
    if (!l.isEmpty() && !r.isEmpty())
        m_secondEarOpen = true;
}

void BreteWorkPage::applyWeightSeries(const brete::WeightSeries &series)
{
    m_chartKg = series.kg;
    m_chartLabels = series.labels;
}

void BreteWorkPage::stabilizeAfterFill(const QString &uid)
{
    m_lookupTimer.stop();
    ++m_lookupSeq;
    if (!uid.isEmpty())
        m_foundUid = uid;
}

// --- the animal on screen ------------------------------------------------------------

std::optional<QString> BreteWorkPage::currentCattleId() const
{
    if (m_localCattle && !m_localCattle->id.isEmpty())
        return m_localCattle->id;
    if (m_onlineLookup) {
        const Json &id = brete::jsonMember(*m_onlineLookup, "id");
        if (!id.is_null())
            return brete::jsonValueText(id);
        const Json &cattle = brete::jsonMember(*m_onlineLookup, "cattle");
        const Json &cattleId = brete::jsonMember(cattle, "id");
        if (!cattleId.is_null())
            return brete::jsonValueText(cattleId);
    }
    return std::nullopt;
}

void BreteWorkPage::setSex(const QString &code)
{
    m_sex = code.isEmpty() ? QStringLiteral("M") : code;
    if (m_sex != QLatin1StringView("F"))
        m_pregnancyStatus.clear();
    render();
}

void BreteWorkPage::setPregnancyStatus(const QString &code)
{
    m_pregnancyStatus = code;
    render();
}

QString BreteWorkPage::birthText() const
{
    return m_birthEdit->text();
}

void BreteWorkPage::setSelectedVaccines(QStringList ids)
{
    m_selectedVaccines = std::move(ids);
    render();
}

void BreteWorkPage::setVaccines(QList<Json> vaccines)
{
    m_vaccines = std::move(vaccines);
    render();
}

QString BreteWorkPage::weightText() const
{
    return m_weightEdit->text();
}

std::optional<double> BreteWorkPage::weightKg() const
{
    return brete::parseTypedWeight(m_weightEdit->text());
}

void BreteWorkPage::fillWeight(const QString &text, bool fromScale)
{
    {
        const FillingScope filling(*this);
        if (text.isEmpty())
            m_weightEdit->clear();
        else
            setFieldText(m_weightEdit, text);
    }
    m_weightTyped = false;
    m_weightFromScale = fromScale && !text.isEmpty();
    render();
}

void BreteWorkPage::onWeightChanged()
{
    if (m_filling)
        return;
    m_weightTyped = true;
    render();
    Q_EMIT weightEdited();
}

void BreteWorkPage::setSepState(brete::SessionSepState state)
{
    m_sepState = std::move(state);
    render();
}

void BreteWorkPage::separationEdited()
{
    render();
}

void BreteWorkPage::setSepMode(bool on)
{
    m_sepMode = on;
    render();
}

void BreteWorkPage::setActiveSepN(int n)
{
    m_activeSepN = n;
    render();
}

// --- recording, previous animal, completion ---------------------------------------

brete::ChuteRecordInput BreteWorkPage::recordInput(double weightKg) const
{
    brete::ChuteRecordInput input;
    input.sessionId = m_sessionId;
    input.farmId = m_farmId;
    input.animal = m_localCattle;
    input.weightKg = weightKg;
    input.uid = m_uidEdit->text().trimmed();
    const QString rfid = m_rfidEdit->text().trimmed();
    input.electronicTag = rfid.isEmpty() ? input.uid : rfid;
    input.visualTagLeft = noneIfEmpty(m_tagLeftEdit->text().trimmed());
    input.visualTagRight = noneIfEmpty(m_tagRightEdit->text().trimmed());
    input.branding = m_brandingEdit->text().trimmed();
    input.sex = m_sex;
    if (m_sex == QLatin1StringView("F"))
        input.pregnancyStatus = m_pregnancyStatus;
    input.vaccineIds = m_selectedVaccines;
    const QString notes = m_notesEdit->toPlainText().trimmed();
    input.notes = notes.isEmpty() ? QStringLiteral("Brete app") : notes;
    return input;
}

QCoro::Task<> BreteWorkPage::record()
{
    if (!isEditable())
        co_return;
    const std::optional<double> weight = weightKg();
    if (!weight || !std::isfinite(*weight) || *weight <= 0) {
        showMessage(QStringLiteral("Informe o peso (kg)."));
        Q_EMIT recordFinished();
        co_return;
    }
    m_saving = true;
    render();

    QPointer<BreteWorkPage> self(this);
    const double kg = *weight;
    brete::ChuteRecordInput input = recordInput(kg);
    std::optional<QString> failure;
    QString mode;
    try {
        const std::shared_ptr<brete::BreteRepository> repository = m_services.breteRepository();
        mode = co_await repository->recordWeight(std::move(input));
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (!failure) {
        const bool online = mode == brete::BreteRepository::kOnline;
        showMessage(online ? QString(QStringLiteral("Registrado no servidor (") + shortestDouble(kg)
                                     + QStringLiteral(" kg)."))
                           : QString(QStringLiteral("Enfileirado offline (") + shortestDouble(kg)
                                     + QStringLiteral(" kg). Sincronize depois.")));
        co_await loadSessionAnimals();
        if (!self)
            co_return;
        clearAnimal(online ? QStringLiteral("OK online") : QStringLiteral("Na fila de sync"));
    } else {
        showMessage(*failure);
    }
    m_saving = false;
    render();
    // Ready for the next animal; after a failure, for Enter again.
    QLineEdit *next = failure ? m_weightEdit : m_rfidEdit;
    if (next->isVisible())
        next->setFocus();
    Q_EMIT recordFinished();
}

void BreteWorkPage::clearAnimal(const std::optional<QString> &keepStatus)
{
    m_lookupTimer.stop();
    ++m_lookupSeq;
    {
        const FillingScope filling(*this);
        for (QLineEdit *field : {m_uidEdit, m_rfidEdit, m_tagLeftEdit, m_tagRightEdit, m_tattooEdit, m_brandingEdit,
                                 m_weightEdit, m_nameEdit, m_birthEdit})
            field->clear();
        m_notesEdit->clear();
    }
    m_weightTyped = false;
    m_weightFromScale = false;
    m_selectedVaccines.clear();
    m_secondEarOpen = false;
    m_foundUid.reset();
    m_localCattle.reset();
    m_onlineLookup.reset();
    m_lookupStatus = keepStatus.value_or(kNewAnimal);
    m_sex = QStringLiteral("M");
    m_pregnancyStatus.clear();
    m_category = QStringLiteral("bezerro");
    m_breed = QStringLiteral("nelore");
    m_status = QStringLiteral("active");
    m_paddockId.reset();
    m_sireId.reset();
    m_damId.reset();
    m_recordIndex = -1;
    m_chartKg.clear();
    m_chartLabels.clear();
    render();
}

void BreteWorkPage::prevAnimal()
{
    if (m_sessionRecords.isEmpty())
        return;
    const int index = m_recordIndex < 0 ? 0 : m_recordIndex + 1;
    if (index < m_sessionRecords.size())
        loadFromSessionRecord(index);
}

void BreteWorkPage::loadFromSessionRecord(int index)
{
    if (index < 0 || index >= m_sessionRecords.size())
        return;
    const Json record = m_sessionRecords.at(index);
    const DomainLabels labels(appLocalizationsFor(m_services.localePreference().value()));
    const QString uid = ChuteRecordsModel::sessionLabel(record, u"uid", labels);
    const QString tag = ChuteRecordsModel::sessionLabel(record, u"tag", labels);
    const QString weight = ChuteRecordsModel::sessionLabel(record, u"weight", labels);
    QString sex = textOf(record, "sex");
    if (brete::jsonMember(record, "sex").is_null()) {
        const std::optional<Json> animal = ChuteRecordsModel::cattleOf(record);
        sex = animal && !brete::jsonMember(*animal, "sex").is_null() ? textOf(*animal, "sex") : QStringLiteral("M");
    }
    {
        const FillingScope filling(*this);
        m_recordIndex = index;
        if (uid == kDash)
            m_uidEdit->clear();
        else
            setFieldText(m_uidEdit, uid);
        if (tag != kDash)
            setFieldText(m_services.visualTagEar().value() == VisualTagEar::Right ? m_tagRightEdit : m_tagLeftEdit,
                         tag);
        if (weight == kDash)
            m_weightEdit->clear();
        else
            setFieldText(m_weightEdit, weight);
        if (sex == QLatin1StringView("M") || sex == QLatin1StringView("F"))
            m_sex = sex;
        if (uid == kDash) {
            m_lookupStatus.reset();
        } else {
            m_lookupStatus = QStringLiteral("Encontrado: ") + uid;
            m_foundUid = uid;
        }
        if (const std::optional<double> kg = brete::parseTypedWeight(weight)) {
            m_chartKg = {*kg};
            m_chartLabels.clear();
        }
    }
    render();
    // The lookup completes the rest of the page; the tile keeps its place.
    if (uid != kDash)
        runLookup(brete::LookupTrigger::All, true);
}

QCoro::Task<> BreteWorkPage::complete()
{
    if (m_readOnly)
        co_return;
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("completeDialog"));
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(QStringLiteral("Encerrar sessão?"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Encerrar sessão?"));
    QPushButton *no = box->addButton(QStringLiteral("Não"), QMessageBox::RejectRole);
    no->setObjectName(QStringLiteral("keepSessionButton"));
    QPushButton *yes = box->addButton(QStringLiteral("Encerrar"), QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("confirmCompleteButton"));
    yes->setProperty("variant", QStringLiteral("filled"));
    box->setDefaultButton(no);
    box->setEscapeButton(no);

    QPointer<BreteWorkPage> self(this);
    QPointer<QMessageBox> dialog(box);
    co_await openDialog(box);
    if (!self)
        co_return;
    const bool confirmed = dialog && dialog->clickedButton() == yes;
    if (dialog)
        dialog->deleteLater();
    if (!confirmed) {
        Q_EMIT completeFinished();
        co_return;
    }

    const QString sessionId = m_sessionId;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<brete::BreteRepository> repository = m_services.breteRepository();
        co_await repository->completeSession(sessionId);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure)
        showMessage(*failure);
    Q_EMIT completeFinished();
    if (!failure)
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
            if (m_centerScroll->widget() != m_centerColumn)
                m_centerScroll->setWidget(m_centerColumn);
            m_workLayout->setDirection(QBoxLayout::LeftToRight);
            m_workLayout->addWidget(m_backColumn);
            m_workLayout->addWidget(m_centerScroll, 1);
            m_workLayout->addWidget(m_chartColumn);
            m_backColumn->show();
            m_centerScroll->show();
        } else {
            if (m_centerScroll->widget() == m_centerColumn)
                m_centerScroll->takeWidget();
            m_workLayout->setDirection(QBoxLayout::TopToBottom);
            m_workLayout->addWidget(m_centerColumn);
            m_workLayout->addWidget(m_chartColumn);
            m_backColumn->hide();
            m_centerScroll->hide();
        }
        m_centerColumn->show();
        if (focusInside)
            focus->setFocus();
    }
    if (wide) {
        m_workArea->setFixedHeight(wideWorkAreaHeight(m_body->height()));
        m_chartColumn->setFixedWidth(std::clamp(int(std::lround(kChartShare * bodyWidth)), kChartMinWidth,
                                                kChartMaxWidth));
        m_chartColumn->setMinimumHeight(0);
        m_chartColumn->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        m_workArea->setMinimumHeight(0);
        m_workArea->setMaximumHeight(QWIDGETSIZE_MAX);
        m_chartColumn->setMinimumWidth(0);
        m_chartColumn->setMaximumWidth(QWIDGETSIZE_MAX);
        m_chartColumn->setFixedHeight(kNarrowChartHeight);
    }
}

void BreteWorkPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeWorkArea();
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
    } else if (watched == m_recordsTable && event->type() == QEvent::Resize) {
        fitRecordsTable();
    } else if (watched == m_detailsContent && event->type() == QEvent::Resize) {
        const int width = m_detailsContent->width();
        buildDetailsGrid(width > kDetailsThreeAbove ? 3 : width > kDetailsTwoAbove ? 2 : 1);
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
    const bool editable = isEditable();
    renderHeaderText();

    // Status pill: a found animal in the primary colour, a new one in blue.
    const QString status = m_lookupStatus.value_or(QString());
    const bool found = status.startsWith(kFound);
    const bool fresh = status == kNewAnimal;
    m_statusPill->setVisible(found || fresh);
    if (found || fresh) {
        m_statusPill->setText(status);
        m_statusPill->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 14px;"
                                                   " padding: 6px 14px; }")
                                        .arg((found ? BoviraTheme::kPrimary : kNewAnimalBlue).name()));
    }
    m_sepModeButton->setVisible(!m_readOnly);
    m_immButton->setVisible(!m_readOnly);
    m_completeButton->setVisible(!m_readOnly);
    m_sepModeButton->setText(m_sepMode ? QStringLiteral("Sair da separação") : QStringLiteral("Separar"));
    for (QPushButton *button : {m_sepModeButton, m_immButton, m_completeButton})
        button->setEnabled(!m_saving);
    m_separationSlot->setVisible(m_sepMode && !m_readOnly);

    for (QLineEdit *field : {m_uidEdit, m_rfidEdit, m_tattooEdit, m_tagLeftEdit, m_tagRightEdit, m_brandingEdit,
                             m_weightEdit})
        field->setEnabled(editable);
    renderVisualTags();
    m_recButton->setAllowed(editable);
    m_recButton->setBusy(m_saving);
    m_prevTile->setEnabled(!m_sessionRecords.isEmpty());
    m_newButton->setEnabled(editable);

    m_chart->setSeries(m_chartKg, m_chartLabels);
    m_chart->setVisible(!m_chartKg.isEmpty());
    m_noHistory->setVisible(m_chartKg.isEmpty());

    renderDetails();
    renderRecords();
    Q_EMIT changed();
}

void BreteWorkPage::renderHeaderText()
{
    static_cast<LinesLabel *>(m_title)->setFullText(m_name);
    const qsizetype count = m_sessionRecords.size();
    QString line = QString::number(count) + QStringLiteral(" registro") + (count == 1 ? QString() : QStringLiteral("s"));
    if (!m_farmName.isEmpty())
        line = m_farmName + QStringLiteral(" · ") + line;
    static_cast<LinesLabel *>(m_subtitle)->setFullText(line);
}

void BreteWorkPage::renderVisualTags()
{
    const QString ear = m_services.visualTagEar().value();
    const brete::EarSlots slots =
        brete::earSlotsFor(ear, m_tagLeftEdit->text(), m_tagRightEdit->text(), m_secondEarOpen);
    const bool both = slots.showLeft && slots.showRight;
    m_tagLeftBox->setVisible(slots.showLeft);
    m_tagRightBox->setVisible(slots.showRight);
    // A lone box's plus button stands on the side of the ear it opens.
    m_plusLeft->setVisible(slots.showPlus && ear == VisualTagEar::Right);
    m_plusRight->setVisible(slots.showPlus && ear != VisualTagEar::Right);
    m_plusLeft->setEnabled(isEditable());
    m_plusRight->setEnabled(isEditable());
    const int pixelSize = both ? 24 : 30;
    for (QLineEdit *edit : {m_tagLeftEdit, m_tagRightEdit}) {
        if (edit->font().pixelSize() != pixelSize) {
            QFont font = edit->font();
            font.setPixelSize(pixelSize);
            edit->setFont(font);
        }
    }
    m_tagLeftLabel->setText(m_tagLeftEdit->text().trimmed().isEmpty()
                                ? QStringLiteral("brinco visual padrão: orelha esquerda")
                                : QStringLiteral("brinco visual da orelha esquerda"));
    m_tagRightLabel->setText(m_tagRightEdit->text().trimmed().isEmpty()
                                 ? QStringLiteral("brinco visual padrão: orelha direita")
                                 : QStringLiteral("brinco visual da orelha direita"));
}

void BreteWorkPage::renderDetails()
{
    // A value outside its list shows the list's stand-in entry; the page
    // field keeps it until a choice is made.
    const auto show = [](QComboBox *combo, const QString &code, int fallback) {
        const int found = combo->findData(code);
        const int index = found >= 0 ? found : fallback;
        if (combo->currentIndex() != index) {
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(index);
        }
    };
    show(m_sexChoice, m_sex, -1);
    show(m_categoryChoice, m_category, m_categoryChoice->findData(QStringLiteral("bezerro")));
    show(m_breedChoice, m_breed, m_breedChoice->findData(QStringLiteral("nelore")));
    show(m_statusChoice, m_status, m_statusChoice->findData(QStringLiteral("active")));
    show(m_paddockChoice, m_paddockId.value_or(QString()), 0);
    show(m_sireChoice, m_sireId.value_or(QString()), 0);
    show(m_damChoice, m_damId.value_or(QString()), 0);
    for (QWidget *control : {static_cast<QWidget *>(m_nameEdit), static_cast<QWidget *>(m_birthEdit),
                             static_cast<QWidget *>(m_notesEdit), static_cast<QWidget *>(m_sexChoice),
                             static_cast<QWidget *>(m_categoryChoice), static_cast<QWidget *>(m_breedChoice),
                             static_cast<QWidget *>(m_statusChoice), static_cast<QWidget *>(m_paddockChoice),
                             static_cast<QWidget *>(m_sireChoice), static_cast<QWidget *>(m_damChoice)})
        control->setEnabled(!m_readOnly);
}

void BreteWorkPage::renderRecords()
{
    m_recordsTitle->setText(m_sepMode ? QString(QStringLiteral("Toque na linha para atribuir ao grupo ")
                                                + QString::number(m_activeSepN))
                                      : QStringLiteral("Animais que passaram nesta sessão"));
    m_recordsModel->setSeparation(m_sepState);
    const qsizetype rows = m_sessionRecords.size();
    m_noRecords->setVisible(rows == 0);
    m_recordsTable->setVisible(rows > 0);
    fitRecordsTable();
}

void BreteWorkPage::fitRecordsTable()
{
    // As wide as its columns (the box centres it) and as tall as its rows up
    // to a dozen; more rows scroll inside it, wider columns scroll sideways.
    const qsizetype rows = m_sessionRecords.size();
    const int frame = 2 * m_recordsTable->frameWidth();
    int columns = 0;
    for (const int width : kRecordColumnWidths)
        columns += width;
    const bool scrollsDown = rows > kRecordsVisibleRows;
    const int widest = columns + frame + (scrollsDown ? m_recordsTable->verticalScrollBar()->sizeHint().width() : 0);
    if (m_recordsTable->maximumWidth() != widest)
        m_recordsTable->setMaximumWidth(widest);
    const int shown = int(std::min<qsizetype>(rows, kRecordsVisibleRows));
    int height = m_recordsTable->horizontalHeader()->height() + shown * kRecordRowHeight + frame;
    if (m_recordsTable->width() < widest)
        height += m_recordsTable->horizontalScrollBar()->sizeHint().height();
    if (m_recordsTable->height() != height || m_recordsTable->minimumHeight() != height)
        m_recordsTable->setFixedHeight(height);
}

void BreteWorkPage::showMessage(const QString &text)
{
    snackBar()->showMessage(text, 4s);
}

SnackBar *BreteWorkPage::snackBar()
{
    if (SnackBar *bar = SnackBar::of(this))
        return bar;
    if (!m_ownSnackBar)
        m_ownSnackBar = new SnackBar(this);
    return m_ownSnackBar;
}

} // namespace bovira
