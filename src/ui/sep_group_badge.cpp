/*
 * Paints a small badge for one separation group: its number and outline in the group's colour over
 * a faint tint of it. Setting the group stores it, updates the tooltip and visibility and asks for
 * a repaint, while painting reads only the stored group.
 */
#include "ui/sep_group_badge.h"

#include "data/brete/separation_edits.h"

#include <QPainter>

namespace bovira {

QColor sepGroupColor(const brete::SepGroup &group)
{
    return QColor::fromRgba(brete::sepColorArgb(group.color, group.n));
}

// --- SepGroupBadge ----------------------------------------------------------------------

SepGroupBadge::SepGroupBadge(std::optional<brete::SepGroup> group, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sepBadge"));
    setFixedSize(kSize, kSize);
    setGroup(std::move(group));
}

void SepGroupBadge::setGroup(std::optional<brete::SepGroup> group)
{
    m_group = std::move(group);
    // A badge not yet placed shows with its parent, never as a window of its own.
    if (parentWidget() || !m_group)
        setVisible(m_group.has_value());
    setToolTip(m_group ? QStringLiteral("Grupo %1").arg(m_group->n) : QString());
    update();
}

QColor SepGroupBadge::color() const
{
    return m_group ? sepGroupColor(*m_group) : QColor();
}

void SepGroupBadge::paintEvent(QPaintEvent *)
{
    // A badge without a parent keeps its visibility when its group is set, so painting checks for
    // the group itself.
    if (!m_group)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = color();
    QColor tint = colour;
    tint.setAlphaF(0.16f);
    // The 1.5 pixel pen is centred on the path, so an inset of half that, 0.75, keeps the outline
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.setBrush(tint);
    painter.setPen(QPen(colour, 1.5));
    painter.drawRoundedRect(box, 6, 6);
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::ExtraBold);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignCenter, QString::number(m_group->n));
}

} // namespace bovira
