/*
 * Draws a 270-degree arc and turns it with a timer that starts on the show event and stops on the
 * hide event, so a hidden spinner asks for no repaints. Each tick moves the angle on, and
 * paintEvent reads it.
 */
#include "ui/widgets/spinner.h"

#include "config/bovira_theme.h"

#include <QPainter>

namespace bovira {

namespace {
constexpr int kFrameMs = 33;
constexpr int kStepDegrees = 12;
} // namespace

Spinner::Spinner(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_color(BoviraTheme::kPrimary)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The remainder keeps the angle below 360: from 348 the next step gives 0. At 12 degrees a
        // step, a full turn takes 30 ticks, about a second.
        m_angle = (m_angle + kStepDegrees) % 360;
        update();
    });
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(2.0, m_diameter / 9.0);
    painter.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Angles in sixteenths of a degree, counter-clockwise from three o'clock.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace bovira
