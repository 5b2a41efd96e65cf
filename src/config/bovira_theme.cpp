#include "config/bovira_theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <optional>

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

// Text on the dark theme's green wash (the selected rail, the update
// banner, the selection bar, the map's stocking line), where the dark green
// of notices would not read.
const QColor kOnGreenWashDark{0xFFC8EFD3};

// The brightness last put in force by apply().
std::optional<Brightness> s_applied;

Brightness brightnessOf(const QWidget *)
{
    return BoviraTheme::current();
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
    qt.setColor(QPalette::PlaceholderText, BoviraTheme::withAlpha(p.muted, 0.85));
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
    const QString inputFill = css(dark ? p.surface2 : BoviraTheme::withAlpha(p.surface2, 0.65));
    const QString snackBackground = css(dark ? p.surface2 : p.onSurface);
    const QString snackText = css(dark ? p.onSurface : QColor(Qt::white));
    QString sheet;
    sheet += QStringLiteral("QWidget { font-family: \"Segoe UI\"; }\n");

    // Fields.
    sheet += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit {"
                            " background: %1; color: %2; border: 1px solid %3; border-radius: 10px; padding: 12px 14px; }\n")
                 .arg(inputFill, css(p.onSurface), css(p.border));
    // Our own lists draw their arrow themselves (see ElidedComboBox); Qt's
    // own (a file dialog's) keep the style's.
    sheet += QStringLiteral("QComboBox[ownArrow=\"true\"]::drop-down { border: none; width: 28px; }\n");
    sheet += QStringLiteral("QLineEdit:disabled, QComboBox:disabled, QDateEdit:disabled { color: %1; }\n")
                 .arg(css(p.muted));
    // A date field's button shows a calendar drawn by the field itself.
    sheet += QStringLiteral("QDateEdit::drop-down { border: none; width: 32px; }\n"
                            "QDateEdit::down-arrow { image: none; }\n");
    // Hidden passwords show bullets (U+2022).
    sheet += QStringLiteral("QLineEdit { lineedit-password-character: 8226; }\n");
    sheet += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus {"
                            " border: 1.5px solid %1; }\n")
                 .arg(css(kPrimary));

    // Scroll bars: a handle that stands out on any page, over a clear track,
    // as wide as the style's own.
    const QString handle = css(BoviraTheme::withAlpha(p.muted, dark ? 0.6 : 0.5));
    const QString handleHover = css(BoviraTheme::withAlpha(p.muted, dark ? 0.85 : 0.75));
    sheet += QStringLiteral("QScrollBar:vertical { background: transparent; width: 14px; margin: 0px; }\n"
                            "QScrollBar:horizontal { background: transparent; height: 14px; margin: 0px; }\n"
                            "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; margin: 3px; }\n"
                            "QScrollBar::handle:horizontal { background: %1; border-radius: 4px; min-width: 32px; margin: 3px; }\n"
                            "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }\n"
                            "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }\n"
                            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
                 .arg(handle, handleHover);

    // Buttons: outlined unless a variant says otherwise.
    sheet += QStringLiteral("QPushButton { border-radius: 10px; padding: 12px 16px; color: %1;"
                            " border: 1px solid %2; background: transparent; }\n")
                 .arg(css(p.onSurface), css(p.border));
    sheet += QStringLiteral("QPushButton[variant=\"filled\"] { background: %1; color: %2; border: none;"
                            " padding: 12px 18px; }\n")
                 .arg(css(kPrimary), css(kOnPrimary));
    sheet += QStringLiteral("QPushButton[variant=\"text\"] { color: %1; border: none; }\n").arg(css(kPrimary));
    // A lighter action on a wash of the primary colour, and a destructive one.
    sheet += QStringLiteral("QPushButton[variant=\"tonal\"] { background: %1; color: %2; border: none;"
                            " padding: 12px 18px; }\n")
                 .arg(css(BoviraTheme::withAlpha(kPrimary, 0.15)), css(kPrimary));
    // Destructive: outlined red; filled red with white text where it confirms.
    sheet += QStringLiteral("QPushButton[variant=\"danger\"] { background: transparent; color: %1;"
                            " border: 1px solid %1; padding: 12px 18px; }\n")
                 .arg(css(kDanger));
    sheet += QStringLiteral("QPushButton[variant=\"dangerFilled\"] { background: %1; color: %2; border: none;"
                            " padding: 12px 18px; }\n")
                 .arg(css(kDanger), css(kOnPrimary));
    sheet += QStringLiteral("QPushButton:disabled { color: %1; }\n").arg(css(p.muted));
    sheet += QStringLiteral("QPushButton[variant=\"tonal\"]:disabled, QPushButton[variant=\"dangerFilled\"]:disabled {"
                            " background: %1; }\n")
                 .arg(css(p.surface2));
    // A round icon button without a frame (an app bar's back button).
    sheet += QStringLiteral("QToolButton[variant=\"icon\"] { border: none; background: transparent; padding: 6px;"
                            " border-radius: 18px; }\n"
                            "QToolButton[variant=\"icon\"]:hover { background: %1; }\n")
                 .arg(css(p.surface2));

    // Segmented choices: joined segments, the chosen one filled.
    sheet += QStringLiteral("QPushButton[segment=\"true\"] { background: %1; color: %2; border: 1px solid %3;"
                            " border-radius: 0px; padding: 8px 12px; }\n")
                 .arg(css(p.surface2), css(p.onSurface), css(p.border));
    sheet += QStringLiteral("QPushButton[segment=\"true\"]:checked { background: %1; color: %2; border-color: %1; }\n")
                 .arg(css(kPrimary), css(kOnPrimary));
    sheet += QStringLiteral("QPushButton[segment=\"true\"]:disabled { color: %1; }\n").arg(css(p.muted));
    sheet += QStringLiteral("QPushButton[segmentEnd=\"first\"], QPushButton[segmentEnd=\"only\"] {"
                            " border-top-left-radius: 10px; border-bottom-left-radius: 10px; }\n"
                            "QPushButton[segmentEnd=\"last\"], QPushButton[segmentEnd=\"only\"] {"
                            " border-top-right-radius: 10px; border-bottom-right-radius: 10px; }\n");
    // Neighbours share one line between them.
    sheet += QStringLiteral("QPushButton[segmentEnd=\"middle\"], QPushButton[segmentEnd=\"last\"] {"
                            " border-left: none; }\n");

    // Surfaces: cards (a pressable card lights up under the pointer), app
    // bars and the navigation.
    sheet += QStringLiteral("QFrame[card=\"true\"], QPushButton[card=\"true\"] { background: %1;"
                            " border: 1px solid %2; border-radius: 10px; }\n")
                 .arg(css(p.surface), css(p.border));
    sheet += QStringLiteral("QPushButton[card=\"true\"] { padding: 0px; text-align: left; }\n"
                            "QPushButton[card=\"true\"]:hover { background: %1; }\n")
                 .arg(css(p.surface2));
    sheet += QStringLiteral("QFrame[role=\"appBar\"] { background: %1; border: none; border-bottom: 1px solid %2; }\n")
                 .arg(css(p.surface), css(p.border));
    sheet += QStringLiteral("QFrame#navigationRail { background: %1; border: none; border-right: 1px solid %2; }\n"
                            "QFrame#bottomNavigation { background: %1; border: none; border-top: 1px solid %2; }\n")
                 .arg(css(p.surface), css(p.border));
    // A thin rule between the sections of a card.
    sheet += QStringLiteral("QFrame[role=\"divider\"] { background: %1; border: none; }\n").arg(css(p.border));
    // A confirmation set apart on a light wash of the primary colour.
    sheet += QStringLiteral("QFrame[role=\"notice\"] { background: %1; border: 1px solid %2; border-radius: 10px; }\n"
                            "QLabel[role=\"notice\"] { padding: 10px; }\n")
                 .arg(css(BoviraTheme::withAlpha(kPrimary, 0.12)), css(BoviraTheme::withAlpha(kPrimary, 0.45)));

    // A local change not yet sent, on a light wash of the warning orange.
    sheet += QStringLiteral("QFrame[role=\"pendingBanner\"] { background: %1; border: 1px solid %2;"
                            " border-radius: 10px; }\n")
                 .arg(css(BoviraTheme::withAlpha(kWarning, 0.12)), css(BoviraTheme::withAlpha(kWarning, 0.45)));

    // Texts: the main text colour unless a role says otherwise.
    sheet += QStringLiteral("QLabel[role=\"muted\"] { color: %1; }\n").arg(css(p.muted));
    sheet += QStringLiteral("QLabel[role=\"description\"] { color: %1; font-size: 13px; }\n").arg(css(p.muted));
    sheet += QStringLiteral("QLabel[role=\"faint\"] { color: %1; }\n").arg(css(BoviraTheme::withAlpha(p.muted, 0.7)));
    sheet += QStringLiteral("QLabel[role=\"accent\"] { color: %1; }\n").arg(css(kPrimary));
    sheet += QStringLiteral("QLabel[role=\"cardTitle\"] { color: %1; font-size: 16px; font-weight: 700; }\n")
                 .arg(css(kPrimary));
    sheet += QStringLiteral("QLabel[role=\"error\"] { color: %1; }\n").arg(css(kError));
    sheet += QStringLiteral("QLabel[role=\"warning\"] { color: %1; }\n").arg(css(kWarning));
    sheet += QStringLiteral("QLabel[role=\"info\"] { color: %1; }\n").arg(css(kInfo));
    // One line of a list, ruled off from the next.
    sheet += QStringLiteral("QLabel[role=\"listLine\"] { font-weight: 600; padding: 10px 0px; border: none;"
                            " border-bottom: 1px solid %1; }\n")
                 .arg(css(p.border));

    // A line between the parts of a card, and a box set apart by an outline.
    sheet += QStringLiteral("QFrame[role=\"divider\"] { background: %1; border: none; }\n").arg(css(p.border));
    sheet += QStringLiteral("QFrame[role=\"outlinedBox\"] { border: 1px solid %1; border-radius: 10px; }\n")
                 .arg(css(p.border));
    // A small table of labels: a frame, each row ruled off from the one above,
    // the heading and total rows on a band of the input fill.
    sheet += QStringLiteral("QFrame[role=\"dataTable\"] { background: %1; border: 1px solid %2; }\n"
                            "QLabel[role=\"tableCell\"] { padding: 8px 12px; border: none; border-top: 1px solid %2; }\n"
                            "QLabel[role=\"tableCell\"][band=\"head\"] { background: %3; font-weight: 600;"
                            " border-top: none; }\n"
                            "QLabel[role=\"tableCell\"][band=\"total\"] { background: %3; font-weight: 700; }\n")
                 .arg(css(p.surface), css(p.border), css(p.surface2));
    // The herd list: the banner of changes waiting for the server, the tabs,
    // the bar of the selection, the list's header and a destructive button.
    sheet += QStringLiteral("QFrame[role=\"pendingBanner\"] { background: %1; border: none; border-radius: 10px; }\n"
                            "QFrame[role=\"pendingBanner\"] QLabel { color: %2; }\n")
                 .arg(css(dark ? QColor(0xFF3D2E14) : QColor(0xFFFFF4E5)),
                      css(dark ? QColor(0xFFFFCC80) : QColor(0xFFE65100)));
    sheet += QStringLiteral("QPushButton[role=\"tab\"] { background: %1; color: %2; border: none; border-radius: 8px;"
                            " padding: 10px 12px; }\n"
                            "QPushButton[role=\"tab\"]:checked { background: %3; color: %4; font-weight: 600; }\n"
                            "QPushButton[role=\"tab\"]:disabled { background: %5; color: %6; }\n")
                 .arg(css(p.surface2), css(p.onSurface), css(kPrimary), css(kOnPrimary),
                      css(BoviraTheme::withAlpha(p.surface2, 0.5)), css(BoviraTheme::withAlpha(p.muted, 0.5)));
    sheet += QStringLiteral("QToolButton[variant=\"icon\"]::menu-indicator { image: none; width: 0px; }\n");
    // Text buttons on the bar take the dark green of the light theme's
    // notices, a pale green in the dark theme: the primary green itself
    // reads too faintly on the bar's green. Idle, with nothing selected,
    // the bar is only outlined and its text and actions muted; its outline
    // is there all the time, so that its size never changes with the state.
    sheet += QStringLiteral("QFrame[role=\"selectionBar\"] { background: %1; border: 1px solid %1; border-radius: 10px; }\n"
                            "QFrame[role=\"selectionBar\"] QPushButton[variant=\"text\"] { color: %2; font-weight: 600; }\n"
                            "QFrame[role=\"selectionBar\"][idle=\"true\"] { background: transparent; border-color: %3; }\n"
                            "QFrame[role=\"selectionBar\"][idle=\"true\"] QLabel { color: %4; }\n"
                            "QFrame[role=\"selectionBar\"] QPushButton:disabled { color: %4; border-color: %3; }\n"
                            "QFrame[role=\"selectionBar\"] QPushButton[variant=\"filled\"]:disabled { background: %5; }\n")
                 .arg(css(p.railSelectedBackground), css(dark ? kOnGreenWashDark : kInfo), css(p.border), css(p.muted),
                      css(p.surface2));
    sheet += QStringLiteral("QHeaderView[role=\"listHeader\"]::section { background: %1; color: %2; font-size: 12px;"
                            " font-weight: 600; border: none; border-bottom: 1px solid %3; padding: 0px 8px; }\n")
                 .arg(css(p.surface2), css(p.muted), css(p.border));
    sheet += QStringLiteral("QAbstractItemView[role=\"herdList\"] { background: %1; border: none; }\n"
                            "QFrame[role=\"divider\"] { background: %2; border: none; }\n")
                 .arg(css(p.surface), css(p.border));

    // A thin bar of progress, filled in the primary colour.
    sheet += QStringLiteral("QProgressBar[role=\"linearProgress\"] { background: %1; border: none; border-radius: 2px; }\n"
                            "QProgressBar[role=\"linearProgress\"]::chunk { background: %2; border-radius: 2px; }\n")
                 .arg(css(p.surface2), css(kPrimary));
    // The update banner above the shell: the primary colour's light
    // container, its texts, icon and text buttons in the matching dark green.
    const QString bannerText = css(dark ? kOnGreenWashDark : kInfo);
    sheet += QStringLiteral("QFrame[role=\"updateBanner\"] { background: %1; border: none; border-bottom: 1px solid %2; }\n"
                            "QFrame[role=\"updateBanner\"] QLabel { color: %3; }\n"
                            "QFrame[role=\"updateBanner\"] QPushButton[variant=\"text\"] { color: %3; font-weight: 600;"
                            " padding: 8px 12px; }\n"
                            "QFrame[role=\"updateBanner\"] QPushButton[variant=\"filled\"] { padding: 8px 16px; }\n"
                            "QFrame[role=\"updateBanner\"] QProgressBar { background: %4; border: none; }\n"
                            "QFrame[role=\"updateBanner\"] QProgressBar::chunk { background: %5; }\n")
                 .arg(css(p.railSelectedBackground), css(p.border), bannerText, css(BoviraTheme::withAlpha(kPrimary, 0.25)),
                      css(kPrimary));
    sheet += QStringLiteral("QFrame[role=\"snackbar\"] { background: %1; border-radius: 8px; }\n"
                            "QFrame[role=\"snackbar\"] QLabel { color: %2; }\n")
                 .arg(snackBackground, snackText);
    sheet += QStringLiteral("QMenu { background: %1; color: %2; }\n").arg(css(p.surface), css(p.onSurface));
    sheet += QStringLiteral("QDialog { background: %1; }\n").arg(css(p.surface));
    sheet += QStringLiteral("QCheckBox::indicator:checked { background: %1; border-radius: 3px; }\n").arg(css(kPrimary));
    // A small button inside a panel's header or a row of chips.
    sheet += QStringLiteral("QPushButton[compact=\"true\"] { padding: 5px 10px; border-radius: 8px; }\n");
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
    // In force before the widgets hear of the change, so that those that
    // repaint or restyle then read the new colours.
    s_applied = brightness;
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(qtPalette(brightness));
    app.setStyleSheet(styleSheet(brightness));
}

Brightness BoviraTheme::current()
{
    if (s_applied)
        return *s_applied;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Brightness::Dark
                                                                               : Brightness::Light;
}

QColor BoviraTheme::color(ThemeColor role, Brightness brightness)
{
    const ThemePalette p = palette(brightness);
    switch (role) {
    case ThemeColor::Background:
        return p.background;
    case ThemeColor::Border:
        return p.border;
    case ThemeColor::Muted:
        return p.muted;
    case ThemeColor::OnSurface:
        return p.onSurface;
    case ThemeColor::Surface:
        return p.surface;
    case ThemeColor::Surface2:
        return p.surface2;
    case ThemeColor::Primary:
        return kPrimary;
    case ThemeColor::OnPrimary:
        return kOnPrimary;
    case ThemeColor::Error:
        return kError;
    }
    return p.onSurface;
}

QColor BoviraTheme::color(ThemeColor role)
{
    return color(role, current());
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

QColor BoviraTheme::onRailSelectedOf(const QWidget *widget)
{
    return brightnessOf(widget) == Brightness::Dark ? kOnGreenWashDark : kInfo;
}

QColor BoviraTheme::withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace bovira
