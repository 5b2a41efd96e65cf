#include "ui/widgets/badge.h"

#include "config/bovira_theme.h"

namespace bovira {

Badge::Badge(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("badge"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("QLabel#badge { background: %1; color: %2; border-radius: 8px; padding: 0 5px;"
                                 " font-size: 11px; font-weight: 600; min-width: 16px; min-height: 16px; }")
                      .arg(BoviraTheme::kError.name(), BoviraTheme::kOnPrimary.name()));
    setVisible(false);
}

QString Badge::textFor(int count)
{
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

void Badge::setCount(int count)
{
    m_count = count;
    setText(textFor(count));
    setVisible(count > 0);
}

} // namespace bovira
