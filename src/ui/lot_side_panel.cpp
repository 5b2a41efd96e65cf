/*
 * Shows one herd lot in a side panel: its counts and details, an optional weight-gain block, its
 * animals and a lock button. setLot() copies the lot and fills the labels, while setGain() is
 * called separately and governs just the gain block. The animals are not widgets of their own:
 * LotAnimalList paints the rows itself and finds the two buttons of a row through buttonRect(),
 * which painting, clicks and the hover cursor share. User actions leave as signals, the list's
 * being passed on by the panel, and nothing here changes the lot.
 */
#include "ui/lot_side_panel.h"

#include "config/bovira_theme.h"
#include "data/map/map_page_model.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/gmd_chart.h"
#include "ui/widgets/material_icons.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>

namespace bovira {

namespace {

// Two buttons and the gap between them take 50 + 6 + 50 = 106 pixels at the right of a row; the
// text stops another 6 before them.
constexpr int kPanelButtonWidth = 50;
constexpr int kPanelButtonHeight = 24;
constexpr int kButtonSpacing = 6;

// Plain text shows characters such as "<" in the data as they are. The label has no parent yet:
// the layout it is added to gives it one.
QLabel *panelLabel(const char *objectName = nullptr)
{
    auto *label = new QLabel;
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *boldPanelLabel(const QString &text)
{
    auto *label = panelLabel();
    label->setText(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *colouredLabel(const char *objectName, const QColor &colour)
{
    auto *label = panelLabel(objectName);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // name() gives the "#rrggbb" form, which a style sheet accepts; an alpha value would be lost.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

} // namespace

// ---------------------------------------------------------------- the animals

LotAnimalList::LotAnimalList(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("lotAnimals"));
    // Without tracking, Qt sends move events just while a mouse button is held, and the buttons
    // could not react to hovering.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LotAnimalList::setAnimals(QList<map::HerdLotAnimal> animals)
{
    m_animals = std::move(animals);
    // The list is as tall as its rows together and leaves the scrolling to the panel's scroll
    // area. No animals gives a height of 0.
    setFixedHeight(int(m_animals.size()) * kRowHeight);
    updateGeometry();
    update();
}

// Measured from the right edge, so the buttons follow the width. In a list 300 wide "Ficha" starts
// at 250 and "Editar" at 250 - 6 - 50 = 194. The row is not checked; callers test it before using
// the result.
QRect LotAnimalList::buttonRect(int row, Button button) const
{
    const int top = row * kRowHeight + (kRowHeight - kPanelButtonHeight) / 2;
    const int sheetLeft = width() - kPanelButtonWidth;
    const int left = button == Button::Sheet ? sheetLeft : sheetLeft - kButtonSpacing - kPanelButtonWidth;
    return {left, top, kPanelButtonWidth, kPanelButtonHeight};
}

QString LotAnimalList::rowText(int row) const
{
    if (row < 0 || row >= m_animals.size())
        return {};
    return map::lotAnimalLine(m_animals.at(row));
}

QSize LotAnimalList::sizeHint() const
{
    // The width is just a starting wish: the Expanding policy lets the layout stretch the list,
    // and buttonRect() goes by the real width().
    return {LotSidePanel::kWidth - 32, int(m_animals.size()) * kRowHeight};
}

void LotAnimalList::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the rows touched by the exposed rectangle are drawn, which keeps scrolling through a
    // large lot cheap. With three animals `last` is at most 2; with none it is -1 and the loop
    // does not run.
    const int first = std::max(0, event->rect().top() / kRowHeight);
    const int last = std::min(int(m_animals.size()) - 1, event->rect().bottom() / kRowHeight);
    QFont text = font();
    text.setPixelSize(13);
    QFont small = font();
    small.setPixelSize(12);
    small.setWeight(QFont::DemiBold);
    const QColor border = BoviraTheme::borderOf(this);
    const QColor main = BoviraTheme::onSurfaceOf(this);
    // The hovered button is not stored anywhere: it is worked out from the cursor on each paint,
    // so mouseMoveEvent() has just to ask for a repaint.
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    for (int row = first; row <= last; ++row) {
        const QRect edit = buttonRect(row, Button::Edit);
        // The text ends before "Editar" and is elided to that width, so a long line cannot run
        // under the buttons.
        const QRect line(0, row * kRowHeight, edit.left() - kButtonSpacing, kRowHeight);
        painter.setFont(text);
        painter.setPen(main);
        painter.drawText(line, int(Qt::AlignLeft | Qt::AlignVCenter),
                         QFontMetricsF(text).elidedText(rowText(row), Qt::ElideRight, line.width()));
        painter.setFont(small);
        for (const Button which : {Button::Edit, Button::Sheet}) {
            // The half-pixel inset puts the 1-pixel border on pixel centres, where antialiasing
            // keeps it sharp. It leaves a height of 23, and a radius of half that, 11.5, makes the
            // ends round.
            const QRectF button = QRectF(buttonRect(row, which)).adjusted(0.5, 0.5, -0.5, -0.5);
            painter.setPen(QPen(border, 1));
            painter.setBrush(button.contains(mouse) ? BoviraTheme::surface2Of(this) : QColor(Qt::transparent));
            painter.drawRoundedRect(button, button.height() / 2, button.height() / 2);
            painter.setPen(main);
            painter.drawText(button, int(Qt::AlignCenter),
                             which == Button::Edit ? QStringLiteral("Editar") : QStringLiteral("Ficha"));
        }
    }
}

void LotAnimalList::mousePressEvent(QMouseEvent *event)
{
    const int row = int(event->position().y()) / kRowHeight;
    // Other mouse buttons and presses outside the rows go to the base class, which ignores them so
    // that the parent can have them.
    if (event->button() != Qt::LeftButton || row < 0 || row >= m_animals.size())
        return QWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    // The signal goes out on the press, not on the release, and carries the animal's id. A press
    // on the text of a row emits nothing.
    if (buttonRect(row, Button::Edit).contains(at))
        Q_EMIT editRequested(m_animals.at(row).id);
    else if (buttonRect(row, Button::Sheet).contains(at))
        Q_EMIT sheetRequested(m_animals.at(row).id);
}

void LotAnimalList::mouseMoveEvent(QMouseEvent *event)
{
    const int row = int(event->position().y()) / kRowHeight;
    const QPoint at = event->position().toPoint();
    const bool onButton = row >= 0 && row < m_animals.size()
                          && (buttonRect(row, Button::Edit).contains(at) || buttonRect(row, Button::Sheet).contains(at));
    setCursor(onButton ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The whole list is repainted, because the button the cursor has just left must lose its
    // highlight too and nobody remembers which one it was.
    update();
}

// ---------------------------------------------------------------- the panel

LotSidePanel::LotSidePanel(QWidget *parent)
    : QFrame(parent)
{
    // Builds the frame once, with empty values; setLot() fills them later. Widgets made without a
    // parent get one when their layout is installed, so the panel owns them all.
    setObjectName(QStringLiteral("lotPanel"));
    Card::markAsCard(this);
    setFixedWidth(kWidth);

    m_title = boldPanelLabel(QString());
    m_title->setObjectName(QStringLiteral("lotPanelTitle"));
    m_close = new QToolButton;
    m_close->setObjectName(QStringLiteral("lotPanelClose"));
    m_close->setProperty("variant", QStringLiteral("icon"));
    m_close->setAutoRaise(true);
    m_close->setIcon(MaterialIcons::themedIcon(QStringLiteral("close"), ThemeColor::OnSurface));
    m_close->setIconSize(QSize(20, 20));
    m_close->setToolTip(QStringLiteral("Fechar"));
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, &LotSidePanel::closeRequested);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 8, 6, 4);
    header->addWidget(m_title, 1);
    header->addWidget(m_close);

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("lotPanelBody"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(14, 4, 14, 10);
    column->setSpacing(6);

    // "cabeças": the male count in blue and the female count in pink.
    m_males = colouredLabel("lotMales", BoviraTheme::kMapMale);
    m_females = colouredLabel("lotFemales", BoviraTheme::kMapFemale);
    m_total = panelLabel("lotTotal");
    m_countsValue = new QWidget;
    auto *counts = new QHBoxLayout(m_countsValue);
    counts->setContentsMargins(0, 0, 0, 0);
    counts->setSpacing(0);
    counts->addWidget(m_males);
    counts->addWidget(panelLabel());
    counts->addWidget(m_females);
    counts->addWidget(m_total);
    counts->addStretch();
    // The separator is reached by its position: index 1 is the second widget added above. Another
    // widget put before it would make this line write into the wrong label.
    static_cast<QLabel *>(counts->itemAt(1)->widget())->setText(QStringLiteral(" · "));
    auto *countsLine = new QHBoxLayout;
    countsLine->setSpacing(4);
    countsLine->addWidget(boldPanelLabel(QStringLiteral("cabeças:")));
    countsLine->addWidget(m_countsValue, 1);
    column->addLayout(countsLine);

    m_ua = addDetail(column, "lotUa", QStringLiteral("UA do lote"));
    m_stocking = addDetail(column, "lotStocking", QStringLiteral("Lotação do módulo"));
    m_days = addDetail(column, "lotDays", QStringLiteral("Dias no piquete"));
    m_place = addDetail(column, "lotPlace", QStringLiteral("Local"));
    m_lockedLine = panelLabel("lotLockedLine");
    m_lockedLine->setText(QStringLiteral("🔒 Lote bloqueado"));
    m_lockedLine->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(BoviraTheme::kMapLocked.name()));
    column->addWidget(m_lockedLine);

    // Text and chart share one container, so hiding it removes both together with their margins.
    // The chart itself is added by setGain().
    m_gainBlock = new QWidget;
    m_gainBlock->setObjectName(QStringLiteral("lotGainBlock"));
    auto *gain = new QVBoxLayout(m_gainBlock);
    gain->setContentsMargins(0, 4, 0, 4);
    gain->setSpacing(4);
    m_gainLine = panelLabel("lotGainLine");
    m_gainLine->setWordWrap(true);
    gain->addWidget(m_gainLine);
    column->addWidget(m_gainBlock);

    column->addWidget(boldPanelLabel(QStringLiteral("Animais:")));
    m_animals = new LotAnimalList;
    // The dash stands in for an empty list; setLot() shows one or the other.
    m_noAnimals = panelLabel("lotNoAnimals");
    m_noAnimals->setText(QStringLiteral("—"));
    column->addWidget(m_animals);
    column->addWidget(m_noAnimals);
    // Takes up the spare height, so a short lot stays at the top of the panel.
    column->addStretch();
    connect(m_animals, &LotAnimalList::editRequested, this, &LotSidePanel::editRequested);
    connect(m_animals, &LotAnimalList::sheetRequested, this, &LotSidePanel::sheetRequested);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("lotPanelScroll"));
    // The body takes the viewport's width, so long values wrap instead of needing the horizontal
    // bar that is switched off below.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(body);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns the automatic background on for the widget it
    // receives; set earlier it would be undone and the card's surface covered.
    body->setAutoFillBackground(false);

    m_lockButton = new ActionButton(QStringLiteral("outlined"));
    m_lockButton->setObjectName(QStringLiteral("lotLockButton"));
    m_lockButton->setCursor(Qt::PointingHandCursor);
    connect(m_lockButton, &QPushButton::clicked, this, [this] {
        // Before the first setLot() there is no lot to lock, and the click does nothing.
        // Afterwards the signal carries the lot as last set, with its present `locked` value, and
        // the receiver decides what to do.
        if (m_lot)
            Q_EMIT lockRequested(*m_lot);
    });
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(14, 6, 14, 12);
    footer->addWidget(m_lockButton, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addLayout(header);
    // The scroll area takes the stretch, so the header and the lock button stay in view however
    // long the animal list is.
    layout->addWidget(m_scroll, 1);
    layout->addLayout(footer);
    // The gain block stays hidden until a projection arrives.
    setGain(std::nullopt);
}

// Adds a line "label: value" and returns just the value label for setLot() to fill; the caption
// does not change again. Both are aligned to the top, so the caption stays beside the first line
// when a long value wraps.
QLabel *LotSidePanel::addDetail(QVBoxLayout *column, const char *objectName, const QString &label)
{
    auto *line = new QHBoxLayout;
    line->setSpacing(4);
    auto *name = boldPanelLabel(label + QStringLiteral(":"));
    name->setProperty("role", QStringLiteral("muted"));
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *value = panelLabel(objectName);
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->addWidget(name, 0, Qt::AlignTop);
    line->addWidget(value, 1);
    column->addLayout(line);
    return value;
}

void LotSidePanel::setLot(const map::HerdLot &lot)
{
    // A copy is kept for the lock button. The gain block is left as it was, so a caller that
    // changes lots must also call setGain(), or the previous lot's gain stays on view.
    m_lot = lot;
    // For 12 males, 8 females and a count of 20 the title reads "Lote — 20 cabeças" and the line
    // below "12 machos · 8 fêmeas (20)". The total comes from lot.count and is not added up here.
    m_title->setText(QStringLiteral("Lote — %1 cabeças").arg(lot.count));
    m_males->setText(QStringLiteral("%1 machos").arg(lot.males));
    m_females->setText(QStringLiteral("%1 fêmeas").arg(lot.females));
    m_total->setText(QStringLiteral(" (%1)").arg(lot.count));
    m_ua->setText(map::shortDecimal(lot.ua) + QStringLiteral(" UA"));
    m_stocking->setText(lot.stockingLabel());
    m_days->setText(lot.daysLabel());
    m_place->setText(map::lotPlaceLine(lot));
    m_lockedLine->setVisible(lot.locked);
    m_animals->setAnimals(lot.animals);
    m_animals->setVisible(!lot.animals.isEmpty());
    m_noAnimals->setVisible(lot.animals.isEmpty());
    // The label names what a click asks for, while the icon shows the present state: a locked lot
    // has the closed lock beside "Desbloquear lote".
    m_lockButton->setLabel(lot.locked ? QStringLiteral("Desbloquear lote") : QStringLiteral("Bloquear lote"));
    m_lockButton->setLeadingIcon(MaterialIcons::themedIcon(lot.locked ? QStringLiteral("lock")
                                                                      : QStringLiteral("lock_open"),
                                                           ThemeColor::OnSurface));
}

void LotSidePanel::setGain(const std::optional<gmd::GmdProjection> &projection)
{
    // Without a projection the block is just hidden. Its old text and chart remain inside and are
    // overwritten when the next projection comes.
    m_gainBlock->setVisible(projection.has_value());
    if (!projection)
        return;
    m_gainLine->setText(map::lotGainLine(projection->gmdKgDay, projection->seasonLabel, projection->cochoLabel));
    // The chart is made with the first projection and then reused, so changing lots does not add a
    // second one to the layout.
    if (!m_gainChart) {
        m_gainChart = new GmdChart(*projection, kChartHeight);
        m_gainChart->setObjectName(QStringLiteral("lotGainChart"));
        m_gainBlock->layout()->addWidget(m_gainChart);
    } else {
        m_gainChart->setProjection(*projection);
    }
}

} // namespace bovira
