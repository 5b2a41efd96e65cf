#include "ui/widgets/badge.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/snack_bar.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace bovira;
using namespace std::chrono_literals;

class TestWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badgeCounts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("visible");
        QTest::newRow("none") << 0 << "0" << false;
        QTest::newRow("one") << 1 << "1" << true;
        QTest::newRow("99") << 99 << "99" << true;
        QTest::newRow("100") << 100 << "99+" << true;
        QTest::newRow("many") << 12345 << "99+" << true;
    }

    void badgeCounts()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(bool, visible);
        QWidget host;
        auto *badge = new Badge(&host);
        host.show();
        badge->setCount(count);
        QCOMPARE(badge->text(), text);
        QCOMPARE(badge->isVisible(), visible);
    }

    void iconFontIsBuiltIn()
    {
        QVERIFY(!MaterialIcons::family().isEmpty());
        const QImage image = MaterialIcons::icon(QStringLiteral("sync"), Qt::black, 24).pixmap(24, 24).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        // One glyph, not the four letters of its name.
        QVERIFY2(inked > 20 && inked < 24 * 24, qPrintable(QString::number(inked)));
        const QFontMetrics metrics(MaterialIcons::font(24));
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("sync")) <= 26);
    }

    void snackBarShowsMessagesOneAfterAnother()
    {
        QWidget host;
        host.resize(800, 600);
        auto *bar = new SnackBar(&host);
        host.show();
        QSignalSpy shown(bar, &SnackBar::messageShown);

        bar->showMessage(QStringLiteral("<b>Salvo</b> offline."), 80ms);
        bar->showMessage(QStringLiteral("Segunda"), 80ms);
        QCOMPARE(bar->currentText(), QStringLiteral("<b>Salvo</b> offline."));
        QCOMPARE(bar->findChild<QLabel *>(QStringLiteral("snackBarText"))->textFormat(), Qt::PlainText);
        QCOMPARE(bar->pending(), 1);
        QVERIFY(bar->geometry().bottom() <= host.height());

        QTRY_COMPARE_WITH_TIMEOUT(bar->currentText(), QStringLiteral("Segunda"), 2000);
        QCOMPARE(shown.count(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 2000);
        QCOMPARE(bar->currentText(), QString());
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
