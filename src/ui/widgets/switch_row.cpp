/*
 * Paints a check box as a switch and sets it at the end of a row, after a title and its
 * description. The checked state, toggling and signals stay with QCheckBox; only its size, hit
 * area and painting are replaced here.
 */
#include "ui/widgets/switch_row.h"

#include "config/bovira_theme.h"
#include "ui/widgets/card.h"
#include "ui/widgets/form_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace bovira {

SwitchBox::SwitchBox(QWidget *parent)
    : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchBox::sizeHint() const
{
    return {46, 28};
}

QSize SwitchBox::minimumSizeHint() const
{
    return sizeHint();
}

bool SwitchBox::hitButton(const QPoint &pos) const
{
    // QCheckBox reacts only to clicks on the style's own indicator and text, which are not what is
    // painted here, so the whole widget is made to count.
    return rect().contains(pos);
}

void SwitchBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    // At the 46 x 28 size hint the track is 42 x 20. Half its height, 10, is the corner radius,
    // which makes both ends half circles.
    const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
    const qreal radius = track.height() / 2;
    const QColor muted = BoviraTheme::color(ThemeColor::Muted);
    QColor fill = BoviraTheme::color(on ? ThemeColor::Primary : ThemeColor::Surface2);
    QColor knob = on ? BoviraTheme::color(ThemeColor::OnPrimary) : muted;
    if (!isEnabled()) {
        fill.setAlphaF(0.4f);
        knob.setAlphaF(0.6f);
    }
    painter.setPen(on ? Qt::NoPen : QPen(muted, 1.5));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const qreal diameter = track.height() - 6;
    // The knob keeps a gap of 3 on every outer side. At the hinted size it is 14 across and starts
    // at 27 when on, at 5 when off.
    const qreal x = on ? track.right() - 3 - diameter : track.left() + 3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(knob);
    painter.drawEllipse(QRectF(x, track.top() + 3, diameter, diameter));
}

SwitchRow::SwitchRow(const QString &switchName, const QString &title, const QString &description, QWidget *parent)
    : QWidget(parent)
    , m_toggle(new SwitchBox)
    , m_title(makeCaption(title))
    , m_description(makeDescription(description))
{
    setObjectName(switchName + QStringLiteral("Row"));
    m_toggle->setObjectName(switchName);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_description);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    layout->addLayout(texts, 1);
    // The switch was created without a parent; adding it to the row's layout makes it a child of
    // the row, which then deletes it.
    layout->addWidget(m_toggle, 0, Qt::AlignVCenter);
}

} // namespace bovira
