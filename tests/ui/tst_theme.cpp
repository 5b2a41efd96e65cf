/*
 * Checks the light and dark themes by what ends up on screen: widgets are rendered to an image and
 * their pixels compared with the colours of the theme's palette. Small colour helpers do the
 * arithmetic, a picture class reads fills and text colours out of a grabbed window, and the check
 * helpers walk through the shell, the settings page and the sign-in page with them. The larger
 * tests start the whole application in one theme, check it, switch, and check the same widgets
 * again. A picture is fixed once taken, so a scroll or theme change needs a new one.
 */
#include "app/bovira_app.h"
#include "config/bovira_theme.h"
#include "data/scale/scale_preferences.h"
#include "data/settings/app_preferences.h"
#include "support/app_fixture.h"
#include "support/grab.h"
#include "ui/farm_shell.h"
#include "ui/login_page.h"
#include "ui/settings_page.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/page_stack.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>

using namespace bovira;

namespace {

// The words serve three purposes: the theme mode stored in the preferences, the tail of the
// "segment_" object names on the settings page, and part of the saved picture names. Changing one
// breaks lookups as well as labels.
QString nameOf(Brightness brightness)
{
    return brightness == Brightness::Dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// What a pixel shows of `ink` laid at `alpha` over `ground`.
QColor over(const QColor &ink, double alpha, const QColor &ground)
{
    // Adding 0.5 before the cut to int rounds to the nearest step. For 26 laid at 0.55 over 255:
    // 14.3 + 114.75 + 0.5 = 129.55, which gives 129.
    const auto mix = [alpha](int top, int bottom) { return int(top * alpha + bottom * (1 - alpha) + 0.5); };
    return QColor(mix(ink.red(), ground.red()), mix(ink.green(), ground.green()), mix(ink.blue(), ground.blue()));
}

// The contrast ratio of two colours as the accessibility guidelines count it
// (1 to 21; 4.5 and more reads as body text).
double contrastRatio(const QColor &a, const QColor &b)
{
    // Each channel is made linear before weighting. The weights add up to 1, so black gives 0 and
    // white gives 1.
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger luminance on top makes the order of the arguments irrelevant, and the 0.05
    // keeps the divisor above zero. White against black gives 1.05 / 0.05 = 21, equal colours give
    // 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The largest difference in a single channel, so a tolerance limits red, green and blue
// separately; alpha is ignored. #5c6b7f against #8b9cb3 differs by 47, 49 and 52, which gives 52.
int distance(const QColor &a, const QColor &b)
{
    return qMax(qMax(qAbs(a.red() - b.red()), qAbs(a.green() - b.green())), qAbs(a.blue() - b.blue()));
}

// A picture of a whole window, as shown; widgets are looked at through it.
class Shot
{
public:
    // The window is rendered once, here. Whatever changes afterwards is not in the picture, so
    // callers let the window settle first and build a new Shot after each change.
    explicit Shot(QWidget *window)
        : m_window(window)
        , m_image(window->grab().toImage())
    {
    }

    // The colour at `point` of `widget`.
    QColor at(const QWidget *widget, QPoint point) const
    {
        // `point` counts from the widget's own corner, and mapTo() needs m_window to be an
        // ancestor of the widget. Widget coordinates are used as image pixels one to one, which
        // holds at a device pixel ratio of 1.
        return m_image.pixelColor(widget->mapTo(m_window, point));
    }

    // The colour that stands out most from `ground` inside `widget`: the
    // colour of its text or icon.
    QColor inkOf(const QWidget *widget, const QColor &ground) const
    {
        // Clipping to the picture keeps pixelColor() inside the image when a widget reaches past
        // the window's edge. With no overlap the area is empty, the loops do not run and the
        // result is `ground` itself.
        const QRect area = QRect(widget->mapTo(m_window, QPoint(0, 0)), widget->size()).intersected(m_image.rect());
        QColor ink = ground;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor colour = m_image.pixelColor(x, y);
                // Smoothed edge pixels lie between ink and ground, so the full-strength core of a
                // stroke wins. Everything drawn in the area takes part, child widgets and borders
                // included.
                if (distance(colour, ground) > distance(ink, ground))
                    ink = colour;
            }
        }
        return ink;
    }

private:
    // Not owned; at() and inkOf() still need it for mapping, so the window must outlive the Shot.
    QWidget *m_window;
    QImage m_image;
};

} // namespace

// A macro, because QVERIFY2 leaves the enclosing function by `return` and reports the line it
// stands on; it therefore fits only functions that return void. The arguments are copied first so
// that each is evaluated once, and the do/while makes it a single statement that can follow a bare
// `if` or `for`.
#define COMPARE_COLOUR(actual, expected, tolerance)                                                                \
    do {                                                                                                           \
        const QColor shown = (actual);                                                                             \
        const QColor wanted = (expected);                                                                          \
        QVERIFY2(distance(shown, wanted) <= (tolerance),                                                           \
                 qPrintable(QStringLiteral("%1: %2 shown, %3 expected")                                            \
                                .arg(QLatin1String(#actual), shown.name(), wanted.name())));                       \
    } while (false)

class TestTheme : public QObject
{
    Q_OBJECT

private:
    // Declared before m_app so that it is destroyed after it: the application is built on the
    // services this fixture holds.
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<BoviraApp> m_app;

    // The root as the program builds it, started with the stored theme.
    void startApp(Brightness theme, QSize size)
    {
        // The mode has to be stored before the application is built below, since the closing
        // comparison expects it to start in this theme.
        m_fx->services->appPreferences().setThemeMode(nameOf(theme));
        AppSetup setup;
        setup.deviceLanguage = [] { return QStringLiteral("pt-BR"); };
        // The system always reports light here, so a dark start can only come from the stored
        // preference.
        setup.systemBrightness = [] { return Brightness::Light; };
        m_app = std::make_unique<BoviraApp>(*m_fx->services, setup);
        m_app->resize(size);
        m_app->show();
        // The spy is attached before the event loop turns again. wait() counts only signals that
        // arrive while it runs, so attaching it later could miss the start and time out.
        QSignalSpy started(m_app.get(), &BoviraApp::started);
        QVERIFY(started.wait(5000));
        QCOMPARE(m_app->brightness(), theme);
    }

    // Looks at a shell that has finished loading, all from one picture. Flat fills are held to 2
    // or 3 steps per channel, while text and icons get 12 or 24 because thin smoothed strokes may
    // not reach their full colour.
    void checkShell(FarmShell *shell, Brightness brightness, bool compact)
    {
        const ThemePalette p = BoviraTheme::palette(brightness);
        const Shot shot(m_app.get());
        auto *topBar = shell->findChild<QWidget *>(QStringLiteral("topBar"));
        COMPARE_COLOUR(shot.at(topBar, QPoint(topBar->width() / 2, 4)), p.surface, 2);
        COMPARE_COLOUR(shot.inkOf(shell->findChild<QWidget *>(QStringLiteral("logoutButton")), p.surface), p.muted, 12);

        auto *navigation = shell->findChild<QWidget *>(compact ? QStringLiteral("bottomNavigation")
                                                               : QStringLiteral("navigationRail"));
        // A spot that the page buttons leave free: the left edge of the bottom bar, or just above
        // the lower end of the rail.
        const QPoint clear = compact ? QPoint(1, navigation->height() / 2)
                                     : QPoint(navigation->width() / 2, navigation->height() - 4);
        COMPARE_COLOUR(shot.at(navigation, clear), p.surface, 2);
        // Pages not shown: the main text colour at 55 %; the page shown:
        // on the primary colour at 15 %.
        for (const char *plain : {"navPage1", "navPage2", "navPage5"})
            COMPARE_COLOUR(shot.inkOf(navigation->findChild<QWidget *>(QLatin1String(plain)), p.surface),
                           over(p.onSurface, 0.55, p.surface), 12);
        auto *chosen = navigation->findChild<QWidget *>(QStringLiteral("navPage0"));
        // The highlight is translucent, so the expected value is the blend with the surface and
        // not the primary colour itself. It is read 2 pixels below the top edge, above the icon.
        COMPARE_COLOUR(shot.at(chosen, QPoint(chosen->width() / 2, 2)), over(BoviraTheme::kPrimary, 0.15, p.surface), 3);

        auto *title = shell->findChild<QLabel *>(QStringLiteral("title"));
        COMPARE_COLOUR(shot.inkOf(title, p.background), p.onSurface, 12);
        auto *count = shell->findChild<QLabel *>(QStringLiteral("activeCattleValue"));
        QWidget *countCard = count->parentWidget();
        COMPARE_COLOUR(shot.at(countCard, QPoint(countCard->width() - 4, countCard->height() / 2)), p.surface, 2);
        COMPARE_COLOUR(shot.inkOf(count, p.surface), BoviraTheme::kPrimary, 12);
        // The remaining labels of the card are found by search and not by name, so a caption added
        // to this card is held to the muted colour too.
        for (QLabel *label : countCard->findChildren<QLabel *>()) {
            if (label != count)
                COMPARE_COLOUR(shot.inkOf(label, p.surface), p.muted, 24);
        }
        auto *actionCard = shell->findChild<QWidget *>(QStringLiteral("herdCard"));
        COMPARE_COLOUR(shot.at(actionCard, QPoint(actionCard->width() - 12, actionCard->height() - 4)), p.surface, 2);
        COMPARE_COLOUR(shot.inkOf(actionCard->findChild<QLabel *>(QStringLiteral("cardTitle")), p.surface),
                       p.onSurface, 12);
    }

    // Expects the theme to have been chosen explicitly as light or dark, because it looks for the
    // highlighted segment under the name of the brightness in force. It leaves the page scrolled
    // to the top.
    void checkSettings(SettingsPage *page, Brightness brightness)
    {
        const ThemePalette p = BoviraTheme::palette(brightness);
        auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
        // Only what is in view gets into the picture, so the page is brought to its top before the
        // first one is taken.
        scroll->ensureVisible(0, 0);
        const Shot shot(m_app.get());
        auto *bar = page->findChild<QWidget *>(QStringLiteral("appBar"));
        COMPARE_COLOUR(shot.at(bar, QPoint(bar->width() - 4, 4)), p.surface, 2);
        COMPARE_COLOUR(shot.inkOf(page->findChild<QWidget *>(QStringLiteral("backButton")), p.surface), p.onSurface, 12);
        COMPARE_COLOUR(shot.inkOf(page->findChild<QWidget *>(QStringLiteral("intro")), p.background), p.muted, 24);
        auto *card = page->findChild<QWidget *>(QStringLiteral("themeCard"));
        COMPARE_COLOUR(shot.at(card, QPoint(card->width() - 4, card->height() / 2)), p.surface, 2);
        COMPARE_COLOUR(shot.inkOf(page->findChild<QWidget *>(QStringLiteral("themeTitle")), p.surface),
                       BoviraTheme::kPrimary, 12);
        const QString chosenTheme = QStringLiteral("segment_") + nameOf(brightness);
        // The segment of the opposite theme must look unselected: in dark mode that is
        // "segment_light", on the second surface colour.
        const QString otherTheme = QStringLiteral("segment_") + nameOf(brightness == Brightness::Dark ? Brightness::Light : Brightness::Dark);
        auto *plainSegment = page->findChild<QWidget *>(otherTheme);
        auto *chosenSegment = page->findChild<QWidget *>(chosenTheme);
        // Three pixels below the top edge the segment shows its fill and not its label.
        COMPARE_COLOUR(shot.at(plainSegment, QPoint(plainSegment->width() / 2, 3)), p.surface2, 2);
        COMPARE_COLOUR(shot.inkOf(plainSegment, p.surface2), p.onSurface, 24);
        COMPARE_COLOUR(shot.at(chosenSegment, QPoint(chosenSegment->width() / 2, 3)), BoviraTheme::kPrimary, 2);

        // A switch that is off: its track in the second surface colour.
        auto *autoFill = page->findChild<QWidget *>(QStringLiteral("autoFillSwitch"));
        scroll->ensureWidgetVisible(autoFill);
        // Scrolling has moved the page, so the first picture no longer matches the widget
        // positions and a second one is needed.
        const Shot lower(m_app.get());
        // Read near the right end, where an off switch shows bare track. The caller has stored the
        // setting as false beforehand.
        COMPARE_COLOUR(lower.at(autoFill, QPoint(autoFill->width() - 12, autoFill->height() / 2)), p.surface2, 3);
        // Back to the top, so that the next click and the next check start from the same position.
        scroll->ensureVisible(0, 0);
    }

    void checkSignIn(QWidget *page, Brightness brightness)
    {
        const ThemePalette p = BoviraTheme::palette(brightness);
        const Shot shot(m_app.get());
        auto *identifier = page->findChild<QLineEdit *>(QStringLiteral("identifier"));
        QWidget *card = identifier->parentWidget();
        // The card is reached only as the parent of the identifier field. This property confirms
        // that the parent really is the card, so a changed nesting fails here and not as a
        // puzzling colour.
        QVERIFY(card->property("card").toBool());
        COMPARE_COLOUR(shot.at(card, QPoint(card->width() - 4, card->height() / 2)), p.surface, 2);
        COMPARE_COLOUR(shot.inkOf(page->findChild<QWidget *>(QStringLiteral("title")), p.surface), p.onSurface, 12);
        // The field's fill is taken from the picture, so the icon is judged against the ground it
        // really stands on.
        const QColor fill = shot.at(identifier, QPoint(identifier->width() / 2, identifier->height() / 2));
        QToolButton *leading = nullptr;
        // QLineEdit shows its actions as tool buttons. Position tells them apart: in a field 400
        // wide, a button at x = 8 is in the left half and counts as leading, one at 370 does not.
        for (QToolButton *button : identifier->findChildren<QToolButton *>()) {
            if (button->isVisible() && button->x() < identifier->width() / 2)
                leading = button;
        }
        QVERIFY(leading);
        COMPARE_COLOUR(shot.inkOf(leading, fill), p.muted, 12);
        auto *footer = page->findChild<QWidget *>(QStringLiteral("footer"));
        // The footer is the muted colour at 70 %. With #5c6b7f on white that makes #8d97a5,
        // clearly paler than plain muted text.
        COMPARE_COLOUR(shot.inkOf(footer, p.surface), over(p.muted, 0.7, p.surface), 24);
    }

    static QString tagOf(Brightness from, Brightness to)
    {
        return nameOf(from) + QStringLiteral("_then_") + nameOf(to);
    }

private Q_SLOTS:
    void cleanup()
    {
        // The application goes first because it refers to the fixture's services. This runs after
        // every row, failed ones included, and resetting an empty pointer does nothing.
        m_app.reset();
        m_fx.reset();
    }

    void preferenceChoosesTheBrightness_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<int>("system");
        QTest::addColumn<int>("chosen");
        const int light = int(Brightness::Light), dark = int(Brightness::Dark);
        // In this row and the next the system says the opposite of the preference, so following
        // the system by mistake would fail both.
        QTest::newRow("dark") << "dark" << light << dark;
        QTest::newRow("light") << "light" << dark << light;
        QTest::newRow("system dark") << "system" << dark << dark;
        QTest::newRow("system light") << "system" << light << light;
        // The match is case-sensitive. The system is light here, so reading "DARK" as dark would
        // give the wrong result.
        QTest::newRow("unknown follows the system") << "DARK" << light << light;
    }

    void preferenceChoosesTheBrightness()
    {
        QFETCH(QString, preference);
        QFETCH(int, system);
        QFETCH(int, chosen);
        QCOMPARE(int(BoviraTheme::brightnessFor(preference, Brightness(system))), chosen);
    }

    void accessorsFollowTheWidgetsTheme_data()
    {
        QTest::addColumn<int>("brightness");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("muted");
        QTest::addColumn<QColor>("onSurface");
        QTest::addColumn<QColor>("surface");
        QTest::addColumn<QColor>("surface2");
        QTest::addColumn<QColor>("border");
        QTest::addColumn<QColor>("rail");
        // The expected colours are written out and not taken from palette(), so an unintended
        // change to the palette shows up here. QColor ignores the alpha byte of such a number,
        // which makes these colours opaque.
        QTest::newRow("light") << int(Brightness::Light) << false << QColor(0x5C6B7F) << QColor(0x1A2332) << QColor(0xFFFFFF)
                               << QColor(0xE8ECF1) << QColor(0xD4DCE6) << QColor(0xD8F0E0);
        QTest::newRow("dark") << int(Brightness::Dark) << true << QColor(0x8B9CB3) << QColor(0xE8EDF4) << QColor(0x1A2332)
                              << QColor(0x243044) << QColor(0x2D3A4F) << QColor(0x1E3A2A);
    }

    void accessorsFollowTheWidgetsTheme()
    {
        QFETCH(int, brightness);
        QFETCH(bool, dark);
        QFETCH(QColor, muted);
        QFETCH(QColor, onSurface);
        QFETCH(QColor, surface);
        QFETCH(QColor, surface2);
        QFETCH(QColor, border);
        QFETCH(QColor, rail);
        // This changes the whole QApplication and cleanup() does not undo it, so a test that
        // depends on the theme has to set its own.
        BoviraTheme::apply(*qApp, Brightness(brightness));
        QLabel label;
        // Style and palette reach a widget when it is polished, which normally happens on first
        // show. Forcing it lets the label be asked without a window.
        label.ensurePolished();
        QCOMPARE(BoviraTheme::isDarkOf(&label), dark);
        QCOMPARE(BoviraTheme::mutedOf(&label), muted);
        QCOMPARE(BoviraTheme::onSurfaceOf(&label), onSurface);
        QCOMPARE(BoviraTheme::surfaceOf(&label), surface);
        QCOMPARE(BoviraTheme::surface2Of(&label), surface2);
        QCOMPARE(BoviraTheme::borderOf(&label), border);
        QCOMPARE(BoviraTheme::railSelectedBgOf(&label), rail);
        // Accent text over that ground (the map's stocking line) reads in
        // both themes.
        QVERIFY2(contrastRatio(BoviraTheme::onRailSelectedOf(&label), rail) >= 4.5,
                 qPrintable(QString::number(contrastRatio(BoviraTheme::onRailSelectedOf(&label), rail))));
        // The selection colour is the same primary in both rows; it does not vary with the
        // brightness.
        QCOMPARE(label.palette().color(QPalette::Highlight), BoviraTheme::kPrimary);

        // A widget's own style sheet rewrites its palette; the accessors
        // still answer by the theme in force.
        QToolButton tinted;
        tinted.setStyleSheet(QStringLiteral("QToolButton { background: transparent; }"));
        tinted.ensurePolished();
        QCOMPARE(BoviraTheme::isDarkOf(&tinted), dark);
        QCOMPARE(BoviraTheme::onSurfaceOf(&tinted), onSurface);
    }

    // Controls of Qt's own (a file dialog's list of types, a page's scroll
    // bar) stay visible in both themes: the list's arrow is drawn, and the
    // scroll bar's handle stands out from its track.
    void standardControlsAreVisible_data()
    {
        QTest::addColumn<int>("brightness");
        QTest::newRow("light") << int(Brightness::Light);
        QTest::newRow("dark") << int(Brightness::Dark);
    }

    void standardControlsAreVisible()
    {
        QFETCH(int, brightness);
        BoviraTheme::apply(*qApp, Brightness(brightness));
        QWidget window;
        window.resize(300, 300);
        auto *combo = new QComboBox(&window);
        combo->addItems({QStringLiteral("Arquivos de backup (*.hbx)"), QStringLiteral("Todos os arquivos (*)")});
        combo->setGeometry(10, 10, 260, 48);
        auto *scroll = new QScrollArea(&window);
        auto *tall = new QWidget;
        // Ten times the height of the scroll area around it, which forces a vertical scroll bar
        // with a short handle.
        tall->setMinimumSize(100, 2000);
        scroll->setWidget(tall);
        scroll->setGeometry(10, 80, 200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(test::saveGrab(window, QStringLiteral("theme_standard_controls_%1").arg(brightness)));

        // The arrow: the button area of the list holds more than its fill.
        QStyleOptionComboBox option;
        // The option is filled by hand because QComboBox keeps its own initStyleOption()
        // protected. The style needs it to say where the arrow's area lies.
        option.initFrom(combo);
        option.editable = false;
        option.subControls = QStyle::SC_All;
        const QRect button = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
        const QImage comboImage = combo->grab().toImage();
        // Inside its frame and focus ring.
        const QRect inner = button.adjusted(4, 6, -6, -6);
        // The corner of the inner area stands for the fill, as the arrow sits towards the middle.
        const QColor fill = comboImage.pixelColor(inner.topLeft());
        // Counts pixels that visibly differ from the fill. A list without an arrow gives about 0,
        // and at least 12 are asked for, so a stray pixel does not pass as an arrow.
        int marked = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            for (int x = inner.left(); x <= inner.right(); ++x)
                marked += contrastRatio(comboImage.pixelColor(x, y), fill) > 1.5 ? 1 : 0;
        }
        QVERIFY2(marked >= 12, qPrintable(QString::number(marked)));

        // The handle against its track.
        QScrollBar *bar = scroll->verticalScrollBar();
        // The handle's place and length follow from range, page step and position, so these are
        // copied from the real bar. With default values the style would compute a rectangle that
        // does not match the grabbed image.
        QStyleOptionSlider slider;
        slider.initFrom(bar);
        slider.orientation = Qt::Vertical;
        slider.minimum = bar->minimum();
        slider.maximum = bar->maximum();
        slider.sliderPosition = bar->sliderPosition();
        slider.sliderValue = bar->value();
        slider.pageStep = bar->pageStep();
        slider.singleStep = bar->singleStep();
        const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &slider, QStyle::SC_ScrollBarSlider, bar);
        const QImage barImage = bar->grab().toImage();
        const QColor handleColor = barImage.pixelColor(handle.center());
        // The bar stands at its minimum, so the handle is at the upper end and a point 20 pixels
        // above the lower end lies on bare track.
        const QColor trackColor = barImage.pixelColor(handle.center().x(), bar->height() - 20);
        QVERIFY2(contrastRatio(handleColor, trackColor) >= 1.6,
                 qPrintable(handleColor.name() + QLatin1Char(' ') + trackColor.name()));
    }

    // Reads the style sheet as text and renders nothing, so spacing and the lower-case hex digits
    // must match exactly; reformatting these rules breaks the test even when the look stays the
    // same.
    void snackBarsContrastWithThePage()
    {
        // Dark bar with white text on light pages, light bar on dark ones.
        QVERIFY(BoviraTheme::styleSheet(Brightness::Light)
                    .contains(QStringLiteral("QFrame[role=\"snackbar\"] { background: #1a2332;")));
        QVERIFY(BoviraTheme::styleSheet(Brightness::Light)
                    .contains(QStringLiteral("QFrame[role=\"snackbar\"] QLabel { color: #ffffff;")));
        QVERIFY(BoviraTheme::styleSheet(Brightness::Dark)
                    .contains(QStringLiteral("QFrame[role=\"snackbar\"] { background: #243044;")));
        QVERIFY(BoviraTheme::styleSheet(Brightness::Dark)
                    .contains(QStringLiteral("QFrame[role=\"snackbar\"] QLabel { color: #e8edf4;")));
    }

    // One destructive look in both themes: outlined red (red text on the
    // page), and filled red with white text where it confirms.
    void destructiveButtonsOneStyle_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("light") << Brightness::Light;
        QTest::newRow("dark") << Brightness::Dark;
    }

    void destructiveButtonsOneStyle()
    {
        QFETCH(Brightness, brightness);
        BoviraTheme::apply(*qApp, brightness);
        const ThemePalette p = BoviraTheme::palette(brightness);
        QWidget window;
        // The outlined button lets the page show through, so the window has to paint the
        // background that is measured below.
        window.setAutoFillBackground(true);
        auto *row = new QHBoxLayout(&window);
        auto *outlined = new ActionButton(QStringLiteral("danger"));
        outlined->setLabel(QStringLiteral("Excluir"));
        auto *filled = new ActionButton(QStringLiteral("dangerFilled"));
        filled->setLabel(QStringLiteral("Excluir"));
        row->addWidget(outlined);
        row->addWidget(filled);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Shot shot(&window);
        // Six pixels in from the left, at half height, lies inside the outline and before the
        // label. The point is first checked to be the page colour and then serves as the ground
        // for the red.
        const QColor ground = shot.at(outlined, QPoint(6, outlined->height() / 2));
        COMPARE_COLOUR(ground, p.background, 2);
        COMPARE_COLOUR(shot.inkOf(outlined, ground), BoviraTheme::kDanger, 24);
        const QColor fill = shot.at(filled, QPoint(6, filled->height() / 2));
        COMPARE_COLOUR(fill, BoviraTheme::kDanger, 2);
        COMPARE_COLOUR(shot.inkOf(filled, fill), QColor(Qt::white), 24);
    }

    void signInFollowsAThemeChange_data()
    {
        QTest::addColumn<Brightness>("from");
        QTest::addColumn<Brightness>("to");
        QTest::newRow("light to dark") << Brightness::Light << Brightness::Dark;
        QTest::newRow("dark to light") << Brightness::Dark << Brightness::Light;
    }

    // The sign-in page, built before the change, shows the new theme.
    void signInFollowsAThemeChange()
    {
        QFETCH(Brightness, from);
        QFETCH(Brightness, to);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        startApp(from, QSize(500, 900));
        // A failed check inside a helper returns only from the helper. Without this question the
        // test would go on with an application that did not start properly.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_app->route(), BoviraApp::Route::Login);
        // The same page object is checked before and after the change, which shows that it is
        // restyled in place. No session was stored, so the application opens on the sign-in route.
        auto *page = m_app->screen()->findChild<LoginPage *>();
        QVERIFY(page);
        checkSignIn(page, from);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::saveGrab(*m_app, QStringLiteral("theme_sign_in_") + nameOf(from)));

        m_fx->services->themePreference().set(nameOf(to));
        // Compared without waiting: the preference must reach the application within the call to
        // set().
        QCOMPARE(m_app->brightness(), to);
        checkSignIn(page, to);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::saveGrab(*m_app, QStringLiteral("theme_sign_in_") + tagOf(from, to)));
    }

    void shellFollowsAThemeChange_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<Brightness>("from");
        QTest::addColumn<Brightness>("to");
        // Both layouts are crossed with both directions, because each navigation variant has
        // widgets of its own to restyle.
        QTest::newRow("wide, light to dark") << 1280 << Brightness::Light << Brightness::Dark;
        QTest::newRow("wide, dark to light") << 1280 << Brightness::Dark << Brightness::Light;
        QTest::newRow("compact, light to dark") << 420 << Brightness::Light << Brightness::Dark;
        QTest::newRow("compact, dark to light") << 420 << Brightness::Dark << Brightness::Light;
    }

    // The theme chosen on the settings page reaches that page and the shell
    // under it, both built before the change.
    void shellFollowsAThemeChange()
    {
        QFETCH(int, width);
        QFETCH(Brightness, from);
        QFETCH(Brightness, to);
        // The rows use only 420 and 1280, so this value just separates the two. The result decides
        // which navigation and which settings button are looked for.
        const bool compact = width < 600;
        const QString size = compact ? QStringLiteral("compact_") : QStringLiteral("wide_");
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        // The session and the server's answers have to be in place before startApp(), as the shell
        // loads its data as soon as it opens.
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        m_fx->server.onJson("GET", "/auth/user/", 200, R"({"username":"ana","preferred_language":"pt-BR"})");
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F1","name":"Boa Vista"}])");
        m_fx->server.onJson("GET", "/sync/pull/", 200, R"({"server_time":"2026-01-01T00:00:00Z"})");
        // Makes the auto-fill switch show its off state, which checkSettings() relies on.
        m_fx->services->scalePreferences().setAutoFillStable(false);
        startApp(from, QSize(width, 800));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_app->route(), BoviraApp::Route::Shell);
        auto *shell = m_app->screen()->findChild<FarmShell *>();
        // The picture is taken only after loading has ended and the user's name has arrived;
        // otherwise the colours of a half-filled page would be measured.
        QTRY_VERIFY_WITH_TIMEOUT(!shell->isLoading(), 5000);
        QTRY_COMPARE(shell->findChild<QLabel *>(QStringLiteral("username"))->text(), QStringLiteral("ana"));
        checkShell(shell, from, compact);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::saveGrab(*m_app, QStringLiteral("theme_shell_") + size + nameOf(from)));

        const char *settingsButton = compact ? "settingsButton" : "navAction_settings";
        QTest::mouseClick(shell->findChild<QAbstractButton *>(QLatin1String(settingsButton)), Qt::LeftButton);
        PageStack *stack = PageStack::of(shell);
        auto *settings = qobject_cast<SettingsPage *>(stack->top());
        QVERIFY(settings);
        QSignalSpy loaded(settings, &SettingsPage::loaded);
        // The spy exists before the question is asked and no events run in between, so the signal
        // cannot be missed. If the page is already loaded, the wait is skipped; it would only time
        // out.
        QVERIFY(!settings->isLoading() || loaded.wait(5000));
        checkSettings(settings, from);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::saveGrab(*m_app, QStringLiteral("theme_settings_") + size + nameOf(from)));

        // The change goes through the visible control and not through the preference object, so
        // the path from click to application is covered too.
        QTest::mouseClick(settings->findChild<QAbstractButton *>(QStringLiteral("segment_") + nameOf(to)),
                          Qt::LeftButton);
        QCOMPARE(m_app->brightness(), to);
        checkSettings(settings, to);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::saveGrab(*m_app, QStringLiteral("theme_settings_") + size + tagOf(from, to)));

        QTest::mouseClick(settings->findChild<QAbstractButton *>(QStringLiteral("backButton")), Qt::LeftButton);
        // The page must be gone as soon as the click returns. What comes to light is the shell
        // from before, which was covered while the theme changed.
        QCOMPARE(stack->top(), shell);
        checkShell(shell, to, compact);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(test::saveGrab(*m_app, QStringLiteral("theme_shell_") + size + tagOf(from, to)));
    }
};

// Supplies main() with the QApplication that widgets need. The .moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
