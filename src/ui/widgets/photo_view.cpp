/*
 * Paints one of three states, a photo, a loading background or a placeholder icon, by the mode
 * that the show functions set through setMode(). The photo is scaled while painting, when first
 * needed, and that result is kept; a new image or a resize only empties it. What is painted here
 * is clipped to rounded corners.
 */
#include "ui/widgets/photo_view.h"

#include "config/bovira_theme.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/spinner.h"

#include <QPainter>
#include <QPainterPath>

namespace bovira {

namespace {
constexpr int kPlaceholderIconSize = 64;
constexpr double kCornerRadius = 10;
} // namespace

PhotoView::PhotoView(int height, QWidget *parent)
    : QWidget(parent)
    , m_spinner(new Spinner(28, this))
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spinner->hide();
}

void PhotoView::showPlaceholder()
{
    m_image = QImage();
    m_scaled = QPixmap();
    setMode(Mode::Placeholder);
}

void PhotoView::showLoading()
{
    m_image = QImage();
    m_scaled = QPixmap();
    setMode(Mode::Loading);
}

void PhotoView::showPhoto(const QImage &image)
{
    if (image.isNull()) {
        showPlaceholder();
        return;
    }
    m_image = image;
    m_scaled = QPixmap();
    setMode(Mode::Photo);
}

void PhotoView::setMode(Mode mode)
{
    m_mode = mode;
    m_spinner->setVisible(mode == Mode::Loading);
    // No layout holds the spinner, so it is centred by hand, here and on every resize: 28 wide in
    // a width of 320, it goes to x = 146.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    update();
}

QSize PhotoView::sizeHint() const
{
    return {320, height()};
}

QSize PhotoView::minimumSizeHint() const
{
    return {0, height()};
}

void PhotoView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_scaled = QPixmap();
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void PhotoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.setClipPath(clip);

    if (m_mode == Mode::Photo && !m_image.isNull()) {
        const qreal ratio = devicePixelRatioF();
        // Counted in device pixels, so that the photo stays sharp on a dense screen: 320 x 200 at
        // a ratio of 1.5 gives 480 x 300.
        const QSize target = (QSizeF(size()) * ratio).toSize();
        if (target.isEmpty())
            return;
        // Comparing sizes also catches a pixel ratio that changed without a resize.
        if (m_scaled.isNull() || m_scaled.size() != target) {
            // Covers the band, the overflow cropped evenly on both sides.
            const QImage scaled = m_image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            // For a target of 480 x 200, an 800 x 600 photo is scaled to 480 x 360 and the crop
            // starts at (0, 80).
            const QRect crop((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2,
                             target.width(), target.height());
            m_scaled = QPixmap::fromImage(scaled.copy(crop));
            // Without the ratio the pixmap would be drawn too large; its size() still counts
            // device pixels, as the check above needs.
            m_scaled.setDevicePixelRatio(ratio);
        }
        painter.drawPixmap(0, 0, m_scaled);
        return;
    }
    painter.fillRect(rect(), BoviraTheme::surface2Of(this));
    if (m_mode == Mode::Placeholder) {
        const QRect icon((width() - kPlaceholderIconSize) / 2, (height() - kPlaceholderIconSize) / 2, kPlaceholderIconSize, kPlaceholderIconSize);
        MaterialIcons::paint(painter, icon, QStringLiteral("pets"), BoviraTheme::mutedOf(this));
    }
}

} // namespace bovira
