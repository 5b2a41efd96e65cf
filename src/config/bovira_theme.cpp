#include "config/bovira_theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace bovira {

namespace {

// Colours as the style sheet writes them: #RRGGBB, or rgba() with alpha.
QString css(const QColor &color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 2));
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

Brightness brightnessOf(const QWidget *widget)
{
    const QColor window = widget ? widget->palette().color(QPalette::Window) : QApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Brightness::Dark : Brightness::Light;
}

} // namespace

ThemePalette BoviraTheme::palette(Brightness brightness)
{
    if (brightness == Brightness::Dark)
        return {QColor(0xFF0F1419), QColor(0xFF2D3A4F), QColor(0xFF8B9CB3), QColor(0xFFE8EDF4),
                QColor(0xFF1A2332), QColor(0xFF243044), QColor(0xFF1E3A2A)};
    return {QColor(0xFFF0F2F5), QColor(0xFFD4DCE6), QColor(0xFF5C6B7F), QColor(0xFF1A2332),
            QColor(0xFFFFFFFF), QColor(0xFFE8ECF1), QColor(0xFFD8F0E0)};
}

QPalette BoviraTheme::qtPalette(Brightness brightness)
{
    const ThemePalette p = palette(brightness);
    QPalette qt;
    qt.setColor(QPalette::Window, p.background);
    qt.setColor(QPalette::WindowText, p.onSurface);
    qt.setColor(QPalette::Base, p.surface);
    qt.setColor(QPalette::AlternateBase, p.surface2);
    qt.setColor(QPalette::Text, p.onSurface);
    qt.setColor(QPalette::Button, p.surface);
    qt.setColor(QPalette::ButtonText, p.onSurface);
    qt.setColor(QPalette::ToolTipBase, p.surface);
    qt.setColor(QPalette::ToolTipText, p.onSurface);
    qt.setColor(QPalette::PlaceholderText, withAlpha(p.muted, 0.85));
    qt.setColor(QPalette::Highlight, kPrimary);
    qt.setColor(QPalette::HighlightedText, kOnPrimary);
    qt.setColor(QPalette::Link, kPrimary);
    qt.setColor(QPalette::Mid, p.border);
    qt.setColor(QPalette::Disabled, QPalette::Text, p.muted);
    qt.setColor(QPalette::Disabled, QPalette::WindowText, p.muted);
    qt.setColor(QPalette::Disabled, QPalette::ButtonText, p.muted);
    return qt;
}

QString BoviraTheme::styleSheet(Brightness brightness)
{
    const ThemePalette p = palette(brightness);
    const bool dark = brightness == Brightness::Dark;
    const QString inputFill = css(dark ? p.surface2 : withAlpha(p.surface2, 0.65));
    const QString snackBackground = css(dark ? p.surface2 : p.onSurface);
    const QString snackText = css(dark ? p.onSurface : QColor(Qt::white));
    QString sheet;
    sheet += QStringLiteral("QWidget { font-family: \"Segoe UI\"; }\n");
    sheet += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit {"
                            " background: %1; color: %2; border: 1px solid %3; border-radius: 10px; padding: 12px 14px; }\n")
                 .arg(inputFill, css(p.onSurface), css(p.border));
    sheet += QStringLiteral("QComboBox::drop-down { border: none; width: 28px; }\n");
    // Hidden passwords show bullets (U+2022).
    sheet += QStringLiteral("QLineEdit { lineedit-password-character: 8226; }\n");
    sheet += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus {"
                            " border: 1.5px solid %1; }\n")
                 .arg(css(kPrimary));
    sheet += QStringLiteral("QPushButton { border-radius: 10px; padding: 12px 16px; color: %1;"
                            " border: 1px solid %2; background: transparent; }\n")
                 .arg(css(p.onSurface), css(p.border));
    sheet += QStringLiteral("QPushButton[variant=\"filled\"] { background: %1; color: %2; border: none;"
                            " padding: 12px 18px; }\n")
                 .arg(css(kPrimary), css(kOnPrimary));
    sheet += QStringLiteral("QPushButton[variant=\"text\"] { color: %1; border: none; }\n").arg(css(kPrimary));
    sheet += QStringLiteral("QPushButton:disabled { color: %1; }\n").arg(css(p.muted));
    sheet += QStringLiteral("QFrame[card=\"true\"] { background: %1; border: 1px solid %2; border-radius: 10px; }\n")
                 .arg(css(p.surface), css(p.border));
    sheet += QStringLiteral("QLabel[role=\"muted\"] { color: %1; }\n").arg(css(p.muted));
    sheet += QStringLiteral("QLabel[role=\"error\"] { color: %1; }\n").arg(css(kError));
    sheet += QStringLiteral("QLabel[role=\"info\"] { color: %1; }\n").arg(css(kInfo));
    sheet += QStringLiteral("QFrame[role=\"snackbar\"] { background: %1; border-radius: 8px; }\n"
                            "QFrame[role=\"snackbar\"] QLabel { color: %2; }\n")
                 .arg(snackBackground, snackText);
    sheet += QStringLiteral("QMenu { background: %1; color: %2; }\n").arg(css(p.surface), css(p.onSurface));
    sheet += QStringLiteral("QDialog { background: %1; }\n").arg(css(p.surface));
    sheet += QStringLiteral("QCheckBox::indicator:checked { background: %1; border-radius: 3px; }\n").arg(css(kPrimary));
    return sheet;
}

Brightness BoviraTheme::brightnessFor(const QString &preference, Brightness system)
{
    if (preference == QLatin1String("dark"))
        return Brightness::Dark;
    if (preference == QLatin1String("light"))
        return Brightness::Light;
    return system;
}

Brightness BoviraTheme::systemBrightness()
{
    // The platform's palette, as it was before the theme replaced it.
    static const Brightness system = QGuiApplication::palette().color(QPalette::Window).lightness() < 128
                                         ? Brightness::Dark
                                         : Brightness::Light;
    return system;
}

void BoviraTheme::apply(QApplication &app, Brightness brightness)
{
    systemBrightness(); // remembered before the palette changes
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(qtPalette(brightness));
    app.setStyleSheet(styleSheet(brightness));
}

bool BoviraTheme::isDarkOf(const QWidget *widget)
{
    return brightnessOf(widget) == Brightness::Dark;
}

QColor BoviraTheme::mutedOf(const QWidget *widget)
{
    return palette(brightnessOf(widget)).muted;
}

QColor BoviraTheme::onSurfaceOf(const QWidget *widget)
{
    return palette(brightnessOf(widget)).onSurface;
}

QColor BoviraTheme::surfaceOf(const QWidget *widget)
{
    return palette(brightnessOf(widget)).surface;
}

QColor BoviraTheme::surface2Of(const QWidget *widget)
{
    return palette(brightnessOf(widget)).surface2;
}

QColor BoviraTheme::borderOf(const QWidget *widget)
{
    return palette(brightnessOf(widget)).border;
}

QColor BoviraTheme::railSelectedBgOf(const QWidget *widget)
{
    return palette(brightnessOf(widget)).railSelectedBackground;
}

} // namespace bovira
