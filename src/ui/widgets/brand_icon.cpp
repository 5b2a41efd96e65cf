/*
 * Scales the built-in brand picture into a square with rounded corners, and falls back to a drawn
 * icon, without rounding, when the picture cannot be loaded.
 */
#include "ui/widgets/brand_icon.h"

#include "config/bovira_theme.h"
#include "ui/widgets/material_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace bovira {

QPixmap brandPixmap(int size, int cornerRadius)
{
    const QPixmap asset(QStringLiteral(":/assets/brand/bovira-icon-48.png"));
    if (asset.isNull())
        return MaterialIcons::icon(QStringLiteral("pets"), BoviraTheme::kPrimary, size).pixmap(size, size);
    QPixmap rounded(size, size);
    // A new pixmap's pixels are undefined, and the clip leaves the corners unpainted, so they must
    // be cleared first.
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.drawPixmap(QRect(0, 0, size, size), asset);
    return rounded;
}

} // namespace bovira
