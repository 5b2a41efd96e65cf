/*
 * Paints a count as a small rounded pill and hides itself when there is nothing to count.
 * setCount() sets the text, from which sizeHint() derives the width and paintEvent() draws,
 * without using the label's own painting.
 */
#include "ui/widgets/badge.h"

#include "config/bovira_theme.h"

#include <QPainter>

namespace bovira {

namespace {
constexpr int kHeight = 16;
constexpr int kSidePadding = 5;
} // namespace

Badge::Badge(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("badge"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    QFont small = font();
    small.setPixelSize(11);
    small.setWeight(QFont::DemiBold);
    setFont(small);
    setVisible(false);
}

QString Badge::textFor(int count)
{
    // 99 stays "99"; 100 becomes "99+".
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

void Badge::setCount(int count)
{
    m_count = count;
    setText(textFor(count));
    // Zero and negative counts hide the badge.
    setVisible(count > 0);
}

QSize Badge::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // Text 6 px wide gives 6 + 2 * 5 = 16, a circle at the least height; wider text stretches it
    // into a pill.
    return {qMax(kHeight, metrics.horizontalAdvance(text()) + 2 * kSidePadding), qMax(kHeight, metrics.height())};
}

QSize Badge::minimumSizeHint() const
{
    return sizeHint();
}

void Badge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the height, capped at 8 px: a height of 12 gives 6.
    const qreal radius = qMin(8.0, height() / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(BoviraTheme::color(ThemeColor::Error));
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    painter.setPen(BoviraTheme::color(ThemeColor::OnPrimary));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace bovira
