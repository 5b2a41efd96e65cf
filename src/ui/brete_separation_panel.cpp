/*
 * Draws the separation mode's controls and passes what the user does on to a shared
 * SeparationSession. The panel and the header buttons keep no copy of the mode or the groups: a
 * tap calls the session, whose changed signal leads back to rebuild() or render(), and these read
 * the session afresh. A chip is a snapshot of one group, replaced rather than updated. The session
 * is held by reference, so it must outlive the widgets that call it.
 */
#include "ui/brete_separation_panel.h"

#include "config/bovira_theme.h"
#include "data/brete/separation_edits.h"
#include "data/brete/separation_session.h"
#include "ui/immediate_separation_sheet.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace bovira {

namespace {

constexpr int kSwatchSize = 18;

// Takes `size` in logical pixels: 18 at a ratio of 2 makes a 36 x 36 pixmap that is still painted
// in 18 x 18 coordinates, so the swatch stays sharp on dense screens.
QPixmap swatchPixmap(const QColor &color, int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, and the rounded square leaves the corners unpainted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    painter.setPen(QPen(color.darker(120), 1));
    // The pen is centred on the outline: at size 18 the box runs from 0.5 to 17.5, so the 1-wide
    // line fills 0 to 18 without being cut.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 4, 4);
    return pixmap;
}

} // namespace

// --- SepChip -----------------------------------------------------------------------------

SepChip::SepChip(const brete::SepGroup &group, int count, bool active, QWidget *parent)
    : QWidget(parent)
    , m_group(group)
    , m_count(count)
    , m_active(active)
    , m_swatch(new QToolButton)
{
    setObjectName(QStringLiteral("sepChip_%1").arg(group.n));
    setCursor(Qt::PointingHandCursor);
    auto *badge = new SepGroupBadge(group);
    m_swatch->setObjectName(QStringLiteral("sepSwatch_%1").arg(group.n));
    m_swatch->setToolTip(QStringLiteral("Cor"));
    m_swatch->setProperty("variant", QStringLiteral("icon"));
    // Painted once, for the colour and pixel ratio of this moment; a new colour shows because the
    // panel makes a new chip.
    m_swatch->setIcon(QIcon(swatchPixmap(sepGroupColor(group), kSwatchSize, devicePixelRatioF())));
    m_swatch->setIconSize(QSize(kSwatchSize, kSwatchSize));
    m_swatch->setCursor(Qt::PointingHandCursor);
    // The button takes its own clicks, so a tap on the swatch does not also reach
    // mouseReleaseEvent() and make the group active.
    connect(m_swatch, &QToolButton::clicked, this, &SepChip::swatchTapped);
    auto *countLabel = new QLabel(QString::number(count));
    countLabel->setObjectName(QStringLiteral("sepCount_%1").arg(group.n));
    QFont font = countLabel->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Bold);
    countLabel->setFont(font);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 10, 4);
    row->setSpacing(4);
    row->addWidget(badge);
    row->addWidget(m_swatch);
    row->addWidget(countLabel);
}

void SepChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = sepGroupColor(m_group);
    const qreal pen = m_active ? 2.0 : 1.0;
    // Inset by half the pen, 1 for the active chip and 0.5 for the others, so the outline lies
    // wholly inside the widget.
    const QRectF box = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    if (m_active) {
        QColor tint = colour;
        tint.setAlphaF(0.14f);
        painter.setBrush(tint);
    } else {
        painter.setBrush(BoviraTheme::surfaceOf(this));
    }
    painter.setPen(QPen(m_active ? colour : BoviraTheme::borderOf(this), pen));
    painter.drawRoundedRect(box, 10, 10);
}

// The widget that got the press also gets the release, even outside its bounds; checking the
// position lets the user cancel by sliding off. The signal may lead to a rebuild that retires this
// chip, so nothing follows it.
void SepChip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

// --- BreteSeparationPanel ------------------------------------------------------------------

BreteSeparationPanel::BreteSeparationPanel(brete::SeparationSession &session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_chipBox(new QWidget)
    , m_add(new QPushButton(QStringLiteral("Grupo")))
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("separationPanel"));
    m_menu->setObjectName(QStringLiteral("sepColorMenu"));
    auto *hint = new QLabel(QStringLiteral("Modo separação: toque em um animal da tabela para atribuir ao grupo ativo."));
    hint->setObjectName(QStringLiteral("sepHint"));
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setProperty("role", QStringLiteral("muted"));
    m_add->setObjectName(QStringLiteral("sepAddGroup"));
    m_add->setIcon(MaterialIcons::themedIcon(QStringLiteral("add"), ThemeColor::OnSurface));
    m_add->setIconSize(QSize(16, 16));
    m_add->setProperty("compact", true);
    m_add->setCursor(Qt::PointingHandCursor);
    connect(m_add, &QPushButton::clicked, &m_session, &brete::SeparationSession::addGroup);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    column->addWidget(hint);
    column->addWidget(m_chipBox);
    // The layout installs itself on the chip box. It must exist before rebuild() runs, which
    // fetches it from there.
    new FlowLayout(m_chipBox, 8);
    m_chipBox->layout()->setContentsMargins(0, 0, 0, 0);

    connect(&m_session, &brete::SeparationSession::changed, this, &BreteSeparationPanel::rebuild);
    // The signal reports later changes only; the state the session already has is drawn here.
    rebuild();
}

QList<SepChip *> BreteSeparationPanel::chips() const
{
    return m_chips;
}

// Makes all chips anew from the session's state. Without a parent and with the mode on, visibility
// is left alone; with the mode off the panel is hidden explicitly, so a parent shown later does
// not reveal it.
void BreteSeparationPanel::rebuild()
{
    // Not yet placed: shown with its parent, never as a window of its own.
    if (parentWidget() || !m_session.sepMode())
        setVisible(m_session.sepMode());
    QLayout *flow = m_chipBox->layout();
    // The add button stays; the chips are made again.
    flow->removeWidget(m_add);
    // A chip may be the sender of the change that led here: it goes later.
    for (SepChip *chip : std::as_const(m_chips)) {
        // Deletion waits for the event loop, so the old chip leaves the layout and the screen now;
        // otherwise it would stand beside its replacement.
        flow->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    m_chips.clear();
    const brete::SessionSepState &state = m_session.state();
    for (const brete::SepGroup &group : state.separations) {
        auto *chip = new SepChip(group, brete::sepGroupCount(state, group.n), group.n == m_session.activeN(), m_chipBox);
        chip->setEnabled(m_session.isLoaded());
        // Copied, because the handlers run long after this loop, when the session's list may have
        // changed.
        const int n = group.n;
        connect(chip, &SepChip::tapped, this, [this, n] { m_session.setActiveN(n); });
        connect(chip, &SepChip::swatchTapped, this, [this, n] { openColorMenu(n); });
        flow->addWidget(chip);
        m_chips.append(chip);
    }
    m_add->setParent(m_chipBox);
    // Taken out above and put back last, so the button follows the final chip.
    flow->addWidget(m_add);
    m_add->setVisible(state.separations.size() < brete::kMaxSepGroups);
    m_add->setEnabled(m_session.isLoaded());
    updateGeometry();
}

// One menu serves all groups. Clearing it deletes the previous actions together with their
// connections, so a choice can't reach the group asked for earlier.
void BreteSeparationPanel::openColorMenu(int n)
{
    m_menu->clear();
    for (int i = 1; i <= brete::kMaxSepGroups; ++i) {
        const QString color = brete::sepPaletteColor(i);
        QAction *action = m_menu->addAction(QIcon(swatchPixmap(QColor(color), 16, devicePixelRatioF())), color);
        // Drops the first character: "#AABBCC" would give "sepColor_AABBCC".
        action->setObjectName(QStringLiteral("sepColor_") + color.mid(1));
        // Captured by value: popup() returns at once, so the choice comes after this function has
        // ended.
        connect(action, &QAction::triggered, this, [this, n, color] { m_session.setGroupColor(n, color); });
    }
    QWidget *anchor = nullptr;
    for (SepChip *chip : chips()) {
        if (chip->group().n == n)
            anchor = chip->swatch();
    }
    // Just below the swatch, or at the panel's top left corner when no chip has this number.
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint(0, 0));
    // popup(), not exec(): the page's event loop keeps running.
    m_menu->popup(at);
}

void BreteSeparationPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(BoviraTheme::surfaceOf(this));
    painter.setPen(QPen(BoviraTheme::borderOf(this), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// --- SeparationHeaderButtons -----------------------------------------------------------------

SeparationHeaderButtons::SeparationHeaderButtons(brete::SeparationSession &session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_mode(new QPushButton)
    , m_rules(new QPushButton(QStringLiteral("Sep. imediata")))
{
    setObjectName(QStringLiteral("separationButtons"));
    m_mode->setObjectName(QStringLiteral("sepModeButton"));
    m_rules->setObjectName(QStringLiteral("immRulesButton"));
    for (QPushButton *button : {m_mode, m_rules}) {
        button->setProperty("compact", true);
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
    }
    connect(m_mode, &QPushButton::clicked, &m_session, &brete::SeparationSession::toggleMode);
    connect(m_rules, &QPushButton::clicked, this, [this] { openRules(); });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_mode);
    row->addWidget(m_rules);
    connect(&m_session, &brete::SeparationSession::changed, this, &SeparationHeaderButtons::render);
    // Loading decides whether the buttons are enabled, so its end must redraw them too.
    connect(&m_session, &brete::SeparationSession::loaded, this, &SeparationHeaderButtons::render);
    render();
}

void SeparationHeaderButtons::setSaving(bool saving)
{
    m_saving = saving;
    render();
}

// An open sheet blocks only the rules button; the mode button stays usable behind it.
void SeparationHeaderButtons::render()
{
    m_mode->setText(m_session.sepMode() ? QStringLiteral("Sair da separação") : QStringLiteral("Separar"));
    const bool usable = m_session.isLoaded() && !m_saving;
    m_mode->setEnabled(usable);
    m_rules->setEnabled(usable && !m_sheetOpen);
}

QCoro::Task<> SeparationHeaderButtons::openRules()
{
    // Repeats the button's conditions, since openRules() can also be called directly. A refused
    // call ends without rulesClosed().
    if (!m_session.isLoaded() || m_saving || m_sheetOpen)
        co_return;
    // These buttons may be destroyed while the sheet is open; the pointer is then null and no
    // member may be touched.
    QPointer<SeparationHeaderButtons> self(this);
    // Set before the wait, so a second call meanwhile returns at the check above.
    m_sheetOpen = true;
    render();
    co_await openImmediateSeparationSheet(this, m_session);
    if (!self)
        co_return;
    // Lowered before the signal, so a handler of rulesClosed() finds the buttons ready again.
    m_sheetOpen = false;
    render();
    Q_EMIT rulesClosed();
}

} // namespace bovira
