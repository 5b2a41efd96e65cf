#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace bovira {

enum class Brightness { Light, Dark };

// The colours of one brightness.
struct ThemePalette
{
    QColor background; // page background
    QColor border;     // card, input and chip outlines, dividers
    QColor muted;      // labels, captions, icons
    QColor onSurface;  // main text
    QColor surface;    // cards, bars, dialogs, menus
    QColor surface2;   // input fill, chips, unselected segments
    QColor railSelectedBackground; // a selected item of a page's own side list
};

// The application's light and dark theme: a palette plus one style sheet on
// the Fusion style. Pages read colours through the accessors only.
class BoviraTheme
{
public:
    BoviraTheme() = delete;

    static inline const QColor kPrimary{0xFF3D9A5C};
    static inline const QColor kError{0xFFE05C5C};
    static inline const QColor kOnPrimary{0xFFFFFFFF};
    // Confirmations under a form (dark green).
    static inline const QColor kInfo{0xFF1B5E20};

    static ThemePalette palette(Brightness brightness);
    static QPalette qtPalette(Brightness brightness);
    static QString styleSheet(Brightness brightness);
    // "dark" and "light" choose; anything else follows the system.
    static Brightness brightnessFor(const QString &preference, Brightness system);
    // The system's brightness, read from the platform's own palette.
    static Brightness systemBrightness();
    static void apply(QApplication &app, Brightness brightness);

    // Colours for a widget, by the brightness of the theme it shows.
    static bool isDarkOf(const QWidget *widget);
    static QColor mutedOf(const QWidget *widget);
    static QColor onSurfaceOf(const QWidget *widget);
    static QColor surfaceOf(const QWidget *widget);
    static QColor surface2Of(const QWidget *widget);
    static QColor borderOf(const QWidget *widget);
    static QColor railSelectedBgOf(const QWidget *widget);
};

} // namespace bovira
