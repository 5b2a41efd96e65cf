#include "util/number_format.h"
#include "util/text.h"

#include <QTest>

using namespace bovira;

class TestUtil : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leftCodeUnitsKeepsPairsWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        const QString cow = QStringLiteral("🐄"); // two code units
        QTest::newRow("short text") << QStringLiteral("abc") << 5 << QStringLiteral("abc");
        QTest::newRow("exact") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
        QTest::newRow("cut") << QStringLiteral("abcdef") << 5 << QStringLiteral("abcde");
        QTest::newRow("pair across the cut") << (QStringLiteral("abcd") + cow) << 5 << QStringLiteral("abcd");
        QTest::newRow("pair before the cut") << (QStringLiteral("abc") + cow + QStringLiteral("x")) << 5
                                             << (QStringLiteral("abc") + cow);
        QTest::newRow("200 units") << (QString(199, QLatin1Char('a')) + cow) << 200 << QString(199, QLatin1Char('a'));
    }

    void leftCodeUnitsKeepsPairsWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(leftCodeUnits(text, max), expected);
    }

    void shortestDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 1.0 << QStringLiteral("1.0");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0.0");
        QTest::newRow("fraction") << 0.15 << QStringLiteral("0.15");
        QTest::newRow("1.05") << 1.05 << QStringLiteral("1.05");
        QTest::newRow("negative") << -55.5 << QStringLiteral("-55.5");
    }

    void shortestDouble()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(bovira::shortestDouble(value), text);
    }
};

QTEST_GUILESS_MAIN(TestUtil)
#include "tst_util.moc"
