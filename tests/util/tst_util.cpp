#include "util/iso_datetime.h"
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

    void iso8601_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: none
        const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        QTest::newRow("common") << "2024-05-06T07:08:09Z" << utc(2024, 5, 6, 7, 8, 9, 0);
        QTest::newRow("tenths") << "2024-05-06T07:08:09.1Z" << utc(2024, 5, 6, 7, 8, 9, 100);
        QTest::newRow("micros") << "2024-05-06T07:08:09.123456Z" << utc(2024, 5, 6, 7, 8, 9, 123);
        QTest::newRow("no such day") << "2024-02-30T00:00:00Z" << QDateTime();
        QTest::newRow("offset") << "2024-05-06T07:08:09+02:00" << utc(2024, 5, 6, 5, 8, 9, 0);
        QTest::newRow("basic with comma") << "20240506T070809,5Z" << utc(2024, 5, 6, 7, 8, 9, 500);
        QTest::newRow("blank and minutes only") << "2024-05-06 07:08Z" << utc(2024, 5, 6, 7, 8, 0, 0);
        QTest::newRow("end of day") << "2024-05-06T24:00:00Z" << utc(2024, 5, 7, 0, 0, 0, 0);
        QTest::newRow("not a date") << "ontem" << QDateTime();
        QTest::newRow("letters in the fast form") << "2024-05-06T07:0x:09Z" << QDateTime();
        // Digits past the milliseconds are only checked, however many there are.
        QTest::newRow("long fraction") << "2024-05-06T07:08:09.12345678901234567890Z" << utc(2024, 5, 6, 7, 8, 9, 123);
        QTest::newRow("letters after a long fraction") << "2024-05-06T07:0x:09.1234567890123456.7Z" << QDateTime();
    }

    void iso8601()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = parseIso8601(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(*parsed, expected);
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
