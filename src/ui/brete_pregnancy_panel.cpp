/*
 * Lets the operator choose an animal's sex and pregnancy status from two rows of radio-style
 * chips. The chips hold no choice of their own: sex and status live in the panel, and render()
 * copies them onto the chips after each change. Taps go through chooseSex() and choosePregnancy(),
 * which update the state, render and then signal, while the setters used by the page only store
 * and render. Chips and codes are paired by index, so both lists must keep the same order.
 */
#include "ui/brete_pregnancy_panel.h"

#include "config/bovira_theme.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/material_icons.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace bovira {

namespace {

constexpr int kChipIconSize = 16;
constexpr int kPadX = 8;
constexpr int kChipGap = 4;
constexpr int kChipHeight = 30;

const QStringList kPregnancySexCodes{QStringLiteral("M"), QStringLiteral("F")};

QFont chipFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(12);
    return font;
}

QLabel *mutedCaption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", QStringLiteral("muted"));
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

} // namespace

// --- RadioChip -------------------------------------------------------------------------

RadioChip::RadioChip(const QString &label, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(label);
    // Tapping a chip leaves the keyboard focus where it was, for example in a text field being
    // filled in.
    setFocusPolicy(Qt::NoFocus);
}

void RadioChip::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void RadioChip::setTappable(bool tappable)
{
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Adds up what paintEvent() lays out from left to right. A label 50 px wide gives 8 + 16 + 4 + 50
// + 8 + 2 = 88 px, by a fixed height of 30.
QSize RadioChip::sizeHint() const
{
    const int textWidth = QFontMetrics(chipFont(font())).horizontalAdvance(text());
    return QSize(kPadX + kChipIconSize + kChipGap + textWidth + kPadX + 2, kChipHeight);
}

// QAbstractButton asks this on mouse presses, so a chip that is not tappable never goes down and
// emits no clicked(). The mouse is all it filters: a click() made from code still arrives, which
// is why the choose methods check the state again.
bool RadioChip::hitButton(const QPoint &pos) const
{
    return m_tappable && rect().contains(pos);
}

void RadioChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = BoviraTheme::kPrimary;
    const QColor muted = BoviraTheme::mutedOf(this);
    // The half-pixel inset puts the centre of the 1 px pen on pixel centres, so the outline stays
    // sharp and inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(frame, 8, 8);
    if (m_selected) {
        QColor tint = primary;
        tint.setAlphaF(0.12f);
        painter.fillPath(outline, tint);
    }
    painter.setPen(QPen(m_selected ? primary : BoviraTheme::borderOf(this), 1.0));
    painter.drawPath(outline);
    const QRect icon(kPadX, (height() - kChipIconSize) / 2, kChipIconSize, kChipIconSize);
    MaterialIcons::paint(painter, icon,
                         m_selected ? QStringLiteral("radio_button_checked") : QStringLiteral("radio_button_unchecked"),
                         m_selected ? primary : muted);
    painter.setFont(chipFont(font()));
    painter.setPen(m_selected ? primary : BoviraTheme::onSurfaceOf(this));
    // QRect::right() is left + width - 1, here 23, hence the + 1: the text starts at x = 28. In an
    // 88 px chip it gets 88 - 23 - 4 - 8 = 53 px, enough for its 50 px label.
    painter.drawText(QRect(icon.right() + 1 + kChipGap, 0, width() - icon.right() - kChipGap - kPadX, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

// --- BretePregnancyPanel --------------------------------------------------------------------

const QStringList &BretePregnancyPanel::pregnancyCodes()
{
    static const QStringList codes{QStringLiteral("pregnant"), QStringLiteral("empty"), QStringLiteral("abortion"),
                                   QString()};
    return codes;
}

BretePregnancyPanel::BretePregnancyPanel(const DomainLabels &labels, QWidget *parent)
    : Card(QMargins(12, 10, 12, 12), 8, parent)
    , m_dim(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("pregnancyPanel"));
    m_dim->setOpacity(kDimmedOpacity);
    setGraphicsEffect(m_dim);

    auto *pregnancyBox = new QWidget;
    auto *pregnancyFlow = new FlowLayout(pregnancyBox, 6);
    pregnancyFlow->setContentsMargins(0, 0, 0, 0);
    for (const QString &code : pregnancyCodes()) {
        auto *chip = new RadioChip(QString());
        // The empty code gets the name "none" so that its chip can still be found by object name.
        chip->setObjectName(QStringLiteral("pregChip_") + (code.isEmpty() ? QStringLiteral("none") : code));
        connect(chip, &RadioChip::clicked, this, [this, code] { choosePregnancy(code); });
        pregnancyFlow->addWidget(chip);
        m_pregnancyChips.append(chip);
    }
    auto *sexBox = new QWidget;
    auto *sexFlow = new FlowLayout(sexBox, 6);
    sexFlow->setContentsMargins(0, 0, 0, 0);
    for (const QString &code : kPregnancySexCodes) {
        auto *chip = new RadioChip(QString());
        chip->setObjectName(QStringLiteral("sexChip_") + code);
        connect(chip, &RadioChip::clicked, this, [this, code] { chooseSex(code); });
        sexFlow->addWidget(chip);
        m_sexChips.append(chip);
    }

    content()->addWidget(mutedCaption(QStringLiteral("Status de prenhez")));
    content()->addWidget(pregnancyBox);
    content()->addWidget(mutedCaption(QStringLiteral("Sexo")));
    content()->addWidget(sexBox);
    content()->addStretch();
    // The chips were created without text, so they have no captions until this call.
    setLabels(labels);
    render();
}

void BretePregnancyPanel::setLabels(const DomainLabels &labels)
{
    for (qsizetype i = 0; i < m_pregnancyChips.size(); ++i)
        m_pregnancyChips.at(i)->setText(labels.pregnancy(pregnancyCodes().at(i)));
    for (qsizetype i = 0; i < m_sexChips.size(); ++i)
        m_sexChips.at(i)->setText(labels.sex(kPregnancySexCodes.at(i)));
    // A chip's width follows its text, so the flow layouts have to measure and wrap the chips
    // again.
    for (RadioChip *chip : m_pregnancyChips + m_sexChips)
        chip->updateGeometry();
}

// Stores the sex as given and leaves the status alone, unlike chooseSex(). A value other than "M"
// or "F" selects neither sex chip and dims the panel.
void BretePregnancyPanel::setSex(const QString &sex)
{
    m_sex = sex;
    render();
}

void BretePregnancyPanel::setPregnancyStatus(const QString &status)
{
    m_pregnancy = status;
    render();
}

void BretePregnancyPanel::setEditable(bool editable)
{
    m_editable = editable;
    render();
}

// The effect's enabled flag is the only record of the dimming; render() sets it.
bool BretePregnancyPanel::isDimmed() const
{
    return m_dim->isEnabled();
}

// Derives every chip's look and tappability from the three state fields, so it can be called at
// any time. With sex "M" on an editable panel the sex chips can be tapped and the pregnancy chips
// cannot. An empty status selects the last pregnancy chip, and an unknown one selects none.
void BretePregnancyPanel::render()
{
    const bool female = m_sex == QLatin1String("F");
    for (qsizetype i = 0; i < m_pregnancyChips.size(); ++i) {
        RadioChip *chip = m_pregnancyChips.at(i);
        chip->setSelected(m_pregnancy == pregnancyCodes().at(i));
        chip->setTappable(m_editable && female);
    }
    for (qsizetype i = 0; i < m_sexChips.size(); ++i) {
        RadioChip *chip = m_sexChips.at(i);
        chip->setSelected(m_sex == kPregnancySexCodes.at(i));
        chip->setTappable(m_editable);
    }
    m_dim->setEnabled(!female);
}

void BretePregnancyPanel::chooseSex(const QString &sex)
{
    if (!m_editable)
        return;
    // Both comparisons need the old values, so they come before the assignments. Choosing "M"
    // again while a status is still set changes no sex but does clear the status.
    const bool sexChanges = m_sex != sex;
    const bool statusChanges = sex == QLatin1String("M") && !m_pregnancy.isEmpty();
    m_sex = sex;
    if (statusChanges)
        m_pregnancy.clear();
    // Chips and fields are final before the first signal, so a slot on sexChanged() already reads
    // the emptied status. Going from "F" with "pregnant" to "M" emits sexChanged("M"), then
    // pregnancyStatusChanged("").
    render();
    if (sexChanges)
        Q_EMIT sexChanged(m_sex);
    if (statusChanges)
        Q_EMIT pregnancyStatusChanged(m_pregnancy);
}

void BretePregnancyPanel::choosePregnancy(const QString &status)
{
    if (!m_editable || m_sex != QLatin1String("F") || m_pregnancy == status)
        return;
    m_pregnancy = status;
    render();
    Q_EMIT pregnancyStatusChanged(m_pregnancy);
}

} // namespace bovira
