#include "config/bovira_theme.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace bovira;

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preferenceChoosesTheBrightness_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<int>("system");
        QTest::addColumn<int>("chosen");
        const int light = int(Brightness::Light), dark = int(Brightness::Dark);
        QTest::newRow("dark") << "dark" << light << dark;
        QTest::newRow("light") << "light" << dark << light;
        QTest::newRow("system dark") << "system" << dark << dark;
        QTest::newRow("system light") << "system" << light << light;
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
        BoviraTheme::apply(*qApp, Brightness(brightness));
        QLabel label;
        label.ensurePolished();
        QCOMPARE(BoviraTheme::isDarkOf(&label), dark);
        QCOMPARE(BoviraTheme::mutedOf(&label), muted);
        QCOMPARE(BoviraTheme::onSurfaceOf(&label), onSurface);
        QCOMPARE(BoviraTheme::surfaceOf(&label), surface);
        QCOMPARE(BoviraTheme::surface2Of(&label), surface2);
        QCOMPARE(BoviraTheme::borderOf(&label), border);
        QCOMPARE(BoviraTheme::railSelectedBgOf(&label), rail);
        QCOMPARE(label.palette().color(QPalette::Highlight), BoviraTheme::kPrimary);
    }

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
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
