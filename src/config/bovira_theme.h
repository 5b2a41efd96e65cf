#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace bovira {

enum class Brightness { Light, Dark };

// A colour of the theme, by what it is used for.
enum class ThemeColor { Background, Border, Muted, OnSurface, Surface, Surface2, Primary, OnPrimary, Error };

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
// the Fusion style, both set on the application. Pages and widgets never
// write colours of their own: they mark what a widget is with a property
// ("role", "card", "variant") that the style sheet colours, and widgets that
// paint themselves read the theme in force when they paint, so a change of
// theme reaches every page already built.
class BoviraTheme
{
public:
    BoviraTheme() = delete;

    static inline const QColor kPrimary{0xFF3D9A5C};
    static inline const QColor kError{0xFFE05C5C};
    static inline const QColor kOnPrimary{0xFFFFFFFF};
    // Confirmations under a form (dark green).
    static inline const QColor kInfo{0xFF1B5E20};
    // A warning line, such as a failed opening sync (orange).
    static inline const QColor kWarning{0xFFEF6C00};
    // The mark of a record with changes not yet sent (orange).
    static inline const QColor kPendingMark{0xFFF57C00};
    // A destructive action (red).
    static inline const QColor kDanger{0xFFD32F2F};

    // The map area, the same in either brightness (over the imagery):
    // modules and their labels; paddocks drawn without a colour of their
    // own; paddock labels and the male count of a paddock's badge; lines
    // and points; the view before its tiles come in; the hint over the map.
    static inline const QColor kMapModule{0xFF4CAF50};
    static inline const QColor kMapPaddock{0xFF2196F3};
    static inline const QColor kMapPaleBlue{0xFF64B5F6};
    static inline const QColor kMapFeature{0xFFFF9800};
    static inline const QColor kMapBackground{0xFFE5E7EB};
    // The dark ground of the hint and of the paddock badges, and of the
    // shape labels.
    static inline const QColor kMapHint{15, 23, 42, 215};
    static inline const QColor kMapLabelBackground{15, 23, 42, 205};
    // The lot cards and their side panel: males and females, the female
    // count of a badge, a locked lot, the card's text, muted text and
    // separators (also an unlocked lot's lock), and the lock discs.
    static inline const QColor kMapMale{0xFF2B9FD9};
    static inline const QColor kMapFemale{0xFFE891B8};
    static inline const QColor kMapBadgeFemale{0xFFE91E8C};
    static inline const QColor kMapLocked{0xFFB45309};
    static inline const QColor kMapCardText{0xFF334155};
    static inline const QColor kMapCardMuted{0xFF64748B};
    static inline const QColor kMapSlate{0xFF94A3B8};
    static inline const QColor kMapLockedDisc{0xFFFEF3C7};
    static inline const QColor kMapUnlockedDisc{0xFFF1F5F9};
    static inline const QColor kMapCardBackground{255, 255, 255, 245};

    static ThemePalette palette(Brightness brightness);
    static QPalette qtPalette(Brightness brightness);
    static QString styleSheet(Brightness brightness);
    // "dark" and "light" choose; anything else follows the system.
    static Brightness brightnessFor(const QString &preference, Brightness system);
    // The system's brightness, read from the platform's own palette.
    static Brightness systemBrightness();
    // Puts the theme in force for the whole application.
    static void apply(QApplication &app, Brightness brightness);
    // The brightness in force: the one last applied, else the application's
    // palette's.
    static Brightness current();
    static QColor color(ThemeColor role, Brightness brightness);
    // A colour of the theme in force.
    static QColor color(ThemeColor role);

    // Colours for a widget, by the brightness of the theme it shows (the
    // theme in force: style sheets change a widget's own palette, so it
    // cannot tell).
    static bool isDarkOf(const QWidget *widget);
    static QColor mutedOf(const QWidget *widget);
    static QColor onSurfaceOf(const QWidget *widget);
    static QColor surfaceOf(const QWidget *widget);
    // The colour with its opacity set to alpha (0 to 1).
    static QColor withAlpha(QColor color, double alpha);
    static QColor surface2Of(const QWidget *widget);
    static QColor borderOf(const QWidget *widget);
    static QColor railSelectedBgOf(const QWidget *widget);
    // Accent text over railSelectedBgOf: a deep green, pale in dark.
    static QColor onRailSelectedOf(const QWidget *widget);
};

} // namespace bovira
