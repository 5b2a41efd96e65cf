/*
 * Exercises the program's utility functions with Qt Test: JSON limits, text cutting, dates,
 * language codes, rounding, timers, heap trimming, code mapping, shared runs and file writing.
 * Table-driven tests come as pairs, where the slot ending in _data fills rows and its partner runs
 * once per row and fetches the columns by name. Tests of waiting create a test::ManualTimers first
 * and then move time on by hand, so they need no real delay. Several tests touch state of the
 * whole process, such as the timer source, the trim action, signals and limits, so each has to
 * leave it as the next one expects.
 */
#include "util/attempt.h"
#include "util/checked_file.h"
#include "util/code_pages.h"
#include "util/heap.h"
#include "support/file_size_quota.h"
#include "util/iso_datetime.h"
#include "util/locale_codes.h"
#include "util/number_format.h"
#include "util/rounding.h"
#include "util/shared_run.h"
#include "util/text.h"
#include "util/timer.h"

#include "util/json.h"
#include "support/manual_timers.h"
#include "support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <stdexcept>
#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace bovira;
using namespace std::chrono_literals;

namespace {

using OptionalText = std::optional<QString>;

// Decodes UTF-8 explicitly, so that accented text such as the failure messages compares equal to
// what the code under test builds. It also gives a real QString where a row needs one to fill an
// OptionalText.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them one after the other in one
// process. A slot whose name ends in _data is not a test by itself. Its column names and types
// must match the QFETCH lines of its partner exactly, or the fetch fails at run time.
class TestUtil : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The depth is the greatest number of brackets and braces open at once, and only a depth above
    // the limit counts as deeper. In the siblings row the outer array, the object and the array in
    // it make three, so a limit of 3 is not passed, though five containers are opened in all.
    void jsonNestingDepth_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("deeper");
        QTest::newRow("flat") << QByteArray("{\"a\":1}") << 1 << false;
        QTest::newRow("two levels, limit one") << QByteArray("{\"a\":[1]}") << 1 << true;
        QTest::newRow("two levels, limit two") << QByteArray("{\"a\":[1]}") << 2 << false;
        QTest::newRow("siblings do not add up") << QByteArray("[[1],[2],{\"b\":[]}]") << 3 << false;
        QTest::newRow("brackets inside a string") << QByteArray("{\"a\":\"[[[[{{{{\"}") << 1 << false;
        // The text is {"a":"\"[[[["}: the escaped quote does not end the string, so the four
        // brackets after it are still string content and the depth stays 1.
        QTest::newRow("escaped quote inside a string") << QByteArray("{\"a\":\"\\\"[[[[\"}") << 1 << false;
        // Here the backslash is itself escaped, so the quote after it does end the string. The
        // array that follows is therefore counted: object, array, array make 3, which is deeper
        // than 2.
        QTest::newRow("escaped backslash ends the string") << QByteArray("{\"a\":\"\\\\\",  \"b\":[[1]]}") << 2 << true;
        // Four brackets are opened and none closed. The answer must come from counting alone,
        // without the text being valid JSON.
        QTest::newRow("not json at all") << QByteArray("[[[[") << 3 << true;
    }

    void jsonNestingDepth()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, limit);
        QFETCH(bool, deeper);
        // The view gets its length from the byte array and not from a terminating NUL, so the
        // function sees exactly the bytes of the row.
        QCOMPARE(jsonTextNestedDeeperThan(std::string_view(text.constData(), std::size_t(text.size())), limit), deeper);
    }

    // A NUL byte ends the parser's reading early: a text with one anywhere
    // is no JSON, however the part before it reads.
    void outsideJsonWithANulByteIsDiscarded_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("json");
        QTest::newRow("an object") << QByteArray("{\"a\":1}") << true;
        // The escape is six ordinary characters in the text, with no NUL byte among them, so this
        // one must still be accepted.
        QTest::newRow("an escaped NUL in a string") << QByteArray("{\"a\":\"x\\u0000y\"}") << true;
        // The length is given because a QByteArray made from a plain literal stops at the first
        // NUL and would lose the part being tested. It counts the NUL but not the literal's own
        // terminator: 7 for the object, 1 for the NUL and 7 for the word make 15. Change the
        // number together with the text.
        QTest::newRow("garbage after a NUL behind the object") << QByteArray("{\"a\":1}\0garbage", 15) << false;
        QTest::newRow("a NUL right after the object") << QByteArray("{\"a\":1}\0", 8) << false;
        QTest::newRow("a number ended by a NUL") << QByteArray("66666666666\0\x01}", 14) << false;
        QTest::newRow("a NUL in a string") << QByteArray("{\"a\":\"x\0y\"}", 11) << false;
    }

    void outsideJsonWithANulByteIsDiscarded()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, json);
        QCOMPARE(!parseOutsideJson(std::string_view(text.constData(), std::size_t(text.size()))).is_discarded(), json);
    }

    void outsideJsonTooDeepIsDiscarded()
    {
        // The brackets are balanced and the member after them is well formed, so depth is the only
        // reason to refuse this text. At 200000 levels, a parser that recursed once per level
        // could also run out of stack.
        const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"b\":1}";
        QVERIFY(parseOutsideJson(deep).is_discarded());
        // The object itself is one level, so kMaxJsonDepth - 1 arrays inside it reach the limit
        // exactly. This pins the boundary: the limit itself is still allowed.
        const std::string fine = "{\"a\":" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}";
        QVERIFY(parseOutsideJson(fine).is_object());
        QVERIFY(parseOutsideJson("{").is_discarded());
    }

    // The maximum counts UTF-16 code units, not characters. A character outside the basic plane
    // takes two units, a surrogate pair, and a cut between them would leave half a character
    // behind.
    void leftCodeUnitsKeepsPairsWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        const QString cow = QStringLiteral("🐄"); // two code units
        QTest::newRow("short text") << QStringLiteral("abc") << 5 << QStringLiteral("abc");
        QTest::newRow("exact") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
        QTest::newRow("cut") << QStringLiteral("abcdef") << 5 << QStringLiteral("abcde");
        // Four letters and the pair make 6 units, and a cut at 5 would fall inside the pair. The
        // whole pair is dropped, so the result has 4 units, one fewer than the maximum.
        QTest::newRow("pair across the cut") << (QStringLiteral("abcd") + cow) << 5 << QStringLiteral("abcd");
        // Three letters and the pair are exactly 5 units, so the pair stays and only the letter
        // behind it goes.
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

    // An invalid QDateTime in the expected column stands for text that must not parse. The other
    // rows expect UTC whatever the text was written in: 07:08:09 at offset +02:00 is 05:08:09.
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
        // ISO 8601 lets 24:00 name the end of a day, which is the same moment as 00:00 of the next
        // one, hence the 7th.
        QTest::newRow("end of day") << "2024-05-06T24:00:00Z" << utc(2024, 5, 7, 0, 0, 0, 0);
        QTest::newRow("not a date") << "ontem" << QDateTime();
        QTest::newRow("letters in the fast form") << "2024-05-06T07:0x:09Z" << QDateTime();
        // Digits past the milliseconds are only checked, however many there are.
        QTest::newRow("long fraction") << "2024-05-06T07:08:09.12345678901234567890Z" << utc(2024, 5, 6, 7, 8, 9, 123);
        // Besides the letter in the minutes, this text has a second point behind the fraction's
        // digits. A long fraction must not keep the rest of the text from being checked.
        QTest::newRow("letters after a long fraction") << "2024-05-06T07:0x:09.1234567890123456.7Z" << QDateTime();
    }

    void iso8601()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = parseIso8601(text);
        // Whether there is a result is compared first, so that a missing one fails here and is
        // never dereferenced. QDateTime compares moments, so the value check below does not depend
        // on the time zone the result is held in.
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(*parsed, expected);
    }

    // Whole values keep one decimal, 1.0 and not 1, while other values get just the digits needed
    // to read the same double back, such as 0.15.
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
        // The qualifier is needed: inside the class the plain name finds this test slot, which
        // hides the function of the same name.
        QCOMPARE(bovira::shortestDouble(value), text);
    }

    // ---- LocaleCodes -------------------------------------------------------

    void normalize_data()
    {
        // Only the language part decides, in either case, with a hyphen or an underscore, and with
        // blanks around it ignored. Whatever is absent, blank or not one of the three languages
        // falls back to pt-BR. The row with a single "e" makes sure that a mere prefix of en or es
        // is not taken for either.
        QTest::addColumn<OptionalText>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << OptionalText() << s("pt-BR");
        QTest::newRow("empty") << OptionalText(QString()) << s("pt-BR");
        QTest::newRow("blanks") << OptionalText(s("   ")) << s("pt-BR");
        QTest::newRow("pt") << OptionalText(s("pt")) << s("pt-BR");
        QTest::newRow("pt-BR") << OptionalText(s("pt-BR")) << s("pt-BR");
        QTest::newRow("pt_BR") << OptionalText(s("pt_BR")) << s("pt-BR");
        QTest::newRow("pt-br") << OptionalText(s("pt-br")) << s("pt-BR");
        QTest::newRow("PT-br") << OptionalText(s("PT-br")) << s("pt-BR");
        QTest::newRow("pt-PT") << OptionalText(s("pt-PT")) << s("pt-BR");
        QTest::newRow("en") << OptionalText(s("en")) << s("en");
        QTest::newRow("en-US") << OptionalText(s("en-US")) << s("en");
        QTest::newRow("EN-us") << OptionalText(s("EN-us")) << s("en");
        QTest::newRow("en_GB padded") << OptionalText(s("  en_GB \n")) << s("en");
        QTest::newRow("es") << OptionalText(s("es")) << s("es");
        QTest::newRow("es_AR") << OptionalText(s("es_AR")) << s("es");
        QTest::newRow("ES") << OptionalText(s("ES")) << s("es");
        QTest::newRow("fr") << OptionalText(s("fr")) << s("pt-BR");
        QTest::newRow("de-DE") << OptionalText(s("de-DE")) << s("pt-BR");
        QTest::newRow("unknown") << OptionalText(s("klingon")) << s("pt-BR");
        QTest::newRow("e alone") << OptionalText(s("e")) << s("pt-BR");
    }

    void normalize()
    {
        QFETCH(OptionalText, code);
        QFETCH(QString, expected);
        QCOMPARE(LocaleCodes::normalize(code), expected);
    }

    // The same fallback holds when the start is a QLocale: the region is dropped, and a language
    // without a translation, or the C locale, gives pt-BR. Portuguese of any region shown here
    // gives pt-BR too.
    void fromLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << QLocale(s("en")) << s("en");
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << s("en");
        QTest::newRow("es") << QLocale(s("es")) << s("es");
        QTest::newRow("es_AR") << QLocale(s("es_AR")) << s("es");
        QTest::newRow("pt") << QLocale(s("pt")) << s("pt-BR");
        QTest::newRow("pt_PT") << QLocale(s("pt_PT")) << s("pt-BR");
        QTest::newRow("fr") << QLocale(s("fr")) << s("pt-BR");
        QTest::newRow("he from iw") << QLocale(s("iw")) << s("pt-BR");
        QTest::newRow("C") << QLocale::c() << s("pt-BR");
    }

    void fromLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        QCOMPARE(LocaleCodes::fromLocale(locale), expected);
    }

    void toLocale_data()
    {
        QTest::addColumn<OptionalText>("code");
        QTest::addColumn<QLocale::Language>("language");
        QTest::newRow("en") << OptionalText(s("en")) << QLocale::English;
        QTest::newRow("en-US") << OptionalText(s("en-US")) << QLocale::English;
        QTest::newRow("es") << OptionalText(s("es")) << QLocale::Spanish;
        QTest::newRow("es_AR") << OptionalText(s("es_AR")) << QLocale::Spanish;
        QTest::newRow("pt-BR") << OptionalText(s("pt-BR")) << QLocale::Portuguese;
        QTest::newRow("fr") << OptionalText(s("fr")) << QLocale::Portuguese;
        QTest::newRow("none") << OptionalText() << QLocale::Portuguese;
    }

    // Checks two steps in a row, from code to locale and from locale to language code. The second
    // gives the bare "pt" where normalize gives "pt-BR", so the two forms must not be mixed up.
    void toLocale()
    {
        QFETCH(OptionalText, code);
        QFETCH(QLocale::Language, language);
        const QLocale locale = LocaleCodes::toLocale(code);
        QCOMPARE(locale.language(), language);
        // The locale's language code is what the catalogue lookup uses.
        QCOMPARE(LocaleCodes::languageCode(locale),
                 language == QLocale::English ? s("en") : language == QLocale::Spanish ? s("es") : s("pt"));
    }

    void detectDeviceLanguage_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none listed") << QStringList() << s("pt-BR");
        QTest::newRow("French system") << QStringList{s("fr-FR"), s("fr")} << s("pt-BR");
        QTest::newRow("English first") << QStringList{s("en-US"), s("es")} << s("en");
        QTest::newRow("Spanish first") << QStringList{s("es_MX"), s("en")} << s("es");
        QTest::newRow("Brazil") << QStringList{s("pt-BR")} << s("pt-BR");
        // German has no translation and English has, yet the answer is the fallback and not en:
        // the list is not searched for the first language that would fit.
        QTest::newRow("only the first counts") << QStringList{s("de"), s("en")} << s("pt-BR");
    }

    void detectDeviceLanguage()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);
        QCOMPARE(LocaleCodes::detectDeviceLanguage(preferred), expected);
    }

    // Called without a list, the function has to read the system's own. The expected value is
    // worked out from the same system list, since it differs from machine to machine, and an empty
    // list means pt-BR.
    void detectDeviceLanguageFollowsSystem()
    {
        const QStringList system = QLocale::system().uiLanguages();
        const QString expected = system.isEmpty() ? s("pt-BR") : LocaleCodes::fromLocale(QLocale(system.first()));
        QCOMPARE(LocaleCodes::detectDeviceLanguage(), expected);
    }

    // Some ISO 639 language codes were replaced by newer ones, and old data or systems may still
    // give the old form. Codes that were never replaced must come back untouched.
    void withdrawnCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("current");
        QTest::newRow("iw") << s("iw") << s("he");
        QTest::newRow("in") << s("in") << s("id");
        QTest::newRow("ji") << s("ji") << s("yi");
        QTest::newRow("jw") << s("jw") << s("jv");
        QTest::newRow("mo") << s("mo") << s("ro");
        QTest::newRow("pt unchanged") << s("pt") << s("pt");
        QTest::newRow("en unchanged") << s("en") << s("en");
    }

    void withdrawnCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, current);
        QCOMPARE(LocaleCodes::currentLanguageCode(code), current);
    }

    // The old codes go through QLocale here. Whichever form QLocale keeps for them, the result
    // must be the current one, and a region such as BR must not show up in it.
    void languageCodeOfLocaleIsCurrentForm()
    {
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("iw"))), s("he"));
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("in"))), s("id"));
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("mo"))), s("ro"));
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("pt_BR"))), s("pt"));
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("es_AR"))), s("es"));
    }

    // Rounding goes by the exact value of the double, not by the decimal it was typed as. 0.125 is
    // exactly a half at two places and goes away from zero to 0.13. 1.005 has no exact double; the
    // nearest one lies slightly below, so 1.00 is right. 2.345 is stored slightly above and gives
    // 2.35.
    void roundingHalfAwayFromZero_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("rounded");
        QTest::newRow("exact half rounds up") << 0.125 << 2 << "0.13" << 0.13;
        QTest::newRow("exact half, negative, rounds away") << -0.125 << 2 << "-0.13" << -0.13;
        QTest::newRow("stored below the half") << 1.005 << 2 << "1.00" << 1.0;
        QTest::newRow("stored below the half, too") << 0.615 << 2 << "0.61" << 0.61;
        QTest::newRow("stored above the half") << 2.345 << 2 << "2.35" << 2.35;
        // At two places 9.9951 is 999.51 hundredths, which rounds to 1000. The carry runs through
        // all the nines and the text grows by a digit, to 10.00.
        QTest::newRow("carry through nines") << 9.9951 << 2 << "10.00" << 10.0;
        QTest::newRow("carry into a new digit") << 99.9999 << 2 << "100.00" << 100.0;
        // 451 / 450 is about 1.0022 and rounds to 1.00. In the next row 300 / 450 is about 0.6667
        // and rounds to 0.67.
        QTest::newRow("451 kg in animal units") << 451.0 / 450.0 << 2 << "1.00" << 1.0;
        QTest::newRow("300 kg in animal units") << 300.0 / 450.0 << 2 << "0.67" << 0.67;
        QTest::newRow("four places") << 123.92142375 << 4 << "123.9214" << 123.9214;
        QTest::newRow("four places, exact half") << 0.03125 << 4 << "0.0313" << 0.0313;
        QTest::newRow("four places, stored above the half") << 0.00005 << 4 << "0.0001" << 0.0001;
        QTest::newRow("no places") << 2.5 << 0 << "3" << 3.0;
        QTest::newRow("zero") << 0.0 << 2 << "0.00" << 0.0;
        QTest::newRow("large") << 123456789.125 << 2 << "123456789.13" << 123456789.13;
    }

    void roundingHalfAwayFromZero()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QFETCH(double, rounded);
        // The text is the strict check, digit by digit and with its trailing zeros. QCOMPARE
        // allows doubles a tiny relative difference, so the line below would not notice an error
        // in the last bits.
        QCOMPARE(toFixedHalfAway(value, decimals), text);
        QCOMPARE(roundHalfAway(value, decimals), rounded);
    }

    // --- the application's timers -------------------------------------------

    // Without a source of its own a timer is Qt's: it fires on the event loop.
    void timerRunsOnQtTimersByDefault()
    {
        // The test only means something while no source is installed. A manual source left behind
        // by an earlier test would stop it here and not let it wait in vain for the timeout.
        QVERIFY(!TimerSource::installed());
        Timer timer;
        timer.setSingleShot(true);
        int fired = 0;
        QObject::connect(&timer, &Timer::timeout, &timer, [&] { ++fired; });
        QVERIFY(!timer.isActive());
        // A negative remaining time is how an inactive timer answers, so zero can still mean due
        // now.
        QVERIFY(timer.remainingTime() < 0ms);
        timer.start(1ms);
        QVERIFY(timer.isActive());
        QVERIFY(timer.remainingTime() <= 1ms);
        // The timeout comes from the event loop, which QTRY_COMPARE keeps running while it waits.
        // A plain comparison here would see 0.
        QTRY_COMPARE(fired, 1);
        QVERIFY(!timer.isActive());
        test::runTask(sleepFor(1ms));
    }

    // On manual time a timer fires when the test moves time past its
    // moment, once per interval when it repeats, and a restart counts from
    // the restart.
    void timerOnManualTime_data()
    {
        QTest::addColumn<bool>("singleShot");
        QTest::addColumn<QList<int>>("steps");        // ms moved on, one after the other
        QTest::addColumn<int>("restartAfter");        // restarted after this step (-1: never)
        QTest::addColumn<QList<int>>("firedAt");      // the moments of the timeouts
        QTest::addColumn<bool>("activeAtEnd");
        QTest::newRow("single shot, just before") << true << QList<int>{99} << -1 << QList<int>{} << true;
        QTest::newRow("single shot, at its moment") << true << QList<int>{99, 1} << -1 << QList<int>{100} << false;
        QTest::newRow("single shot, long after") << true << QList<int>{1000} << -1 << QList<int>{100} << false;
        // One step of 350 ms passes three moments. The receiver must be called for each of them
        // and see 100, 200 and 300, not 350 three times, and the timer then has 50 ms left.
        QTest::newRow("repeating") << false << QList<int>{350} << -1 << QList<int>{100, 200, 300} << true;
        // The steps end at 60, 120, 180 and 240, so the moments 100 and 200 both lie inside a
        // step. The recorded times are the timer's moments, not the ends of the steps.
        QTest::newRow("repeating, in small steps")
            << false << QList<int>{60, 60, 60, 60} << -1 << QList<int>{100, 200} << true;
        // The restart comes at 60, which moves the moment from 100 to 160. The steps then end at
        // 120 and 219, so the timer is silent in the second and fires in the third.
        QTest::newRow("restarted before its moment") << true << QList<int>{60, 60, 99} << 0 << QList<int>{160} << false;
        QTest::newRow("restarted, not yet due") << true << QList<int>{60, 60, 30} << 0 << QList<int>{} << true;
        // The single shot fires at 100, is started again at 100 and fires at 200. Nothing happens
        // at 300, because a restart gives one more timeout and does not make the timer repeat.
        QTest::newRow("restarted after its timeout")
            << true << QList<int>{100, 100, 100} << 0 << QList<int>{100, 200} << false;
    }

    void timerOnManualTime()
    {
        QFETCH(bool, singleShot);
        QFETCH(QList<int>, steps);
        QFETCH(int, restartAfter);
        QFETCH(QList<int>, firedAt);
        QFETCH(bool, activeAtEnd);
        // The source has to be in place before the timer starts, since a timer already running
        // stays with Qt's timers and advance would not move it.
        test::ManualTimers time;
        QVERIFY(TimerSource::installed());
        Timer timer;
        timer.setSingleShot(singleShot);
        timer.setInterval(100ms);
        QList<int> fired;
        // Notes the manual time at the moment of the call. That is what tells a timeout delivered
        // at its own moment from one delivered at the end of the step.
        QObject::connect(&timer, &Timer::timeout, &timer, [&] { fired << int(time.elapsed().count()); });
        timer.start();
        QCOMPARE(timer.remainingTime(), 100ms);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            time.advance(std::chrono::milliseconds(steps.at(i)));
            if (i == restartAfter) {
                timer.start();
                QCOMPARE(timer.remainingTime(), 100ms);
            }
        }
        QCOMPARE(fired, firedAt);
        QCOMPARE(timer.isActive(), activeAtEnd);
        timer.stop();
        QVERIFY(!timer.isActive());
        // A stopped timer must also leave the source's list. Moving time far on afterwards shows
        // that no timeout was still waiting there.
        QCOMPARE(time.pending(), 0);
        time.advance(1000ms);
        QCOMPARE(fired, firedAt);
    }

    // The heap is trimmed once, on a worker, when the process has been
    // quiet for the whole wait after the last of a run of requests.
    void heapTrimWaitsForQuiet()
    {
        test::ManualTimers time;
        // Atomic because the action runs on a worker thread while this thread reads the count.
        std::atomic<int> trims{0};
        heap::setTrimAction([&trims] { ++trims; });
        // The action is held globally and refers to the local counter. The guard is declared after
        // the counter, so it is destroyed first and takes the action away before the reference
        // dangles, also when a check fails and returns early.
        const auto restore = qScopeGuard([] { heap::setTrimAction({}); });
        heap::trimWhenQuiet();
        time.advance(heap::kTrimQuiet - 500ms);
        QVERIFY(heap::trimPending());
        // Another pull: the wait starts again.
        heap::trimWhenQuiet();
        // The first request would have come due 500 ms after the second call. The second call
        // starts the wait again, so one millisecond before its own end there is still no trim.
        time.advance(heap::kTrimQuiet - 1ms);
        QCOMPARE(trims.load(), 0);
        time.advance(1ms);
        // Reaching the moment only hands the work to a worker. The test waits until nothing is
        // pending before it reads the count, which must be one for the two requests.
        QTRY_VERIFY(!heap::trimPending());
        QCOMPARE(trims.load(), 1);
        heap::trimWhenQuiet();
        time.advance(heap::kTrimQuiet);
        QTRY_VERIFY(!heap::trimPending());
        QCOMPARE(trims.load(), 2);
    }

    // Every page of our code is mapped into the process, not only those
    // that ran: the file's executable mappings are resident whole.
    void ownCodeIsMappedWhole()
    {
#ifdef Q_OS_LINUX
        // dladdr names the file that an address was loaded from, be it the test program or a
        // library. Its inode then identifies the file's mappings in the list read below.
        Dl_info where{};
        QVERIFY(dladdr(reinterpret_cast<void *>(&code::mapOwnCode), &where) != 0);
        struct stat file{};
        QVERIFY(::stat(where.dli_fname, &file) == 0);
        // Size and resident size (kB) of the executable mappings of that file.
        const auto codeMappings = [&file]() -> std::pair<qint64, qint64> {
            QFile smaps(QStringLiteral("/proc/self/smaps"));
            if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
                return {-1, -1};
            qint64 size = 0;
            qint64 resident = 0;
            // In smaps each mapping has a header line with address range, permissions, offset,
            // device and inode, followed by detail lines such as Size and Rss. The flag remembers
            // whether the latest header was an executable mapping of our file, so the details are
            // added to the right one.
            bool inCode = false;
            // The file reports no size: read to its end, not to its size.
            const QList<QByteArray> lines = smaps.readAll().split('\n');
            for (const QByteArray &line : lines) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                // A header is told by the dash in its address range. The detail lines begin with a
                // name and a colon and have no dash there.
                if (fields.size() >= 5 && fields[0].contains('-')) {
                    inCode = fields[1].contains('x') && fields[4].toULongLong() == quint64(file.st_ino);
                } else if (inCode && fields.size() >= 2 && fields[0] == "Size:") {
                    size += fields[1].toLongLong();
                } else if (inCode && fields.size() >= 2 && fields[0] == "Rss:") {
                    resident += fields[1].toLongLong();
                }
            }
            return {size, resident};
        };
        const auto before = codeMappings();
        QVERIFY2(before.first > 0, where.dli_fname);
        // With every page resident beforehand the call could not show any effect, so the test is
        // skipped and not counted as passed.
        if (before.second == before.first)
            QSKIP("every page of the code was mapped already");
        const std::size_t mapped = code::mapOwnCode();
        // The mapping sizes are in kB and the function answers in bytes, hence the factor 1024.
        QVERIFY(mapped >= std::size_t(before.first) * 1024);
        const auto after = codeMappings();
        QCOMPARE(after.first, before.first);
        QCOMPARE(after.second, after.first);
#else
        QSKIP("only where the system lists a process's mappings");
#endif
    }

    // Timers fire in the order of their moments, each seeing the time of
    // its own moment; a receiver may start, stop or delete timers.
    void manualTimeFiresInOrder()
    {
        // All of it happens within one advance of 100 ms. The early timer fires at 20 and starts
        // the chained one, due at 25, which goes before the late one at 30 and deletes it. The
        // source must therefore look for the next timer anew after each timeout, and not work
        // through a list made at the start.
        test::ManualTimers time;
        QStringList log;
        auto late = std::make_unique<Timer>();
        late->setSingleShot(true);
        Timer early;
        early.setSingleShot(true);
        Timer chained;
        chained.setSingleShot(true);
        // Connected only to show a mistake: if the deleted timer still fired, its line would
        // appear in the log and the comparison would fail.
        QObject::connect(late.get(), &Timer::timeout, &early, [&] { log << QStringLiteral("late %1").arg(time.elapsed().count()); });
        QObject::connect(&early, &Timer::timeout, &early, [&] {
            log << QStringLiteral("early %1").arg(time.elapsed().count());
            chained.start(5ms); // due before the late one
        });
        QObject::connect(&chained, &Timer::timeout, &chained, [&] {
            log << QStringLiteral("chained %1").arg(time.elapsed().count());
            late.reset(); // deleted before its moment: never fires
        });
        late->start(30ms);
        early.start(20ms);
        QCOMPARE(time.untilNext(), std::optional(20ms));
        time.advance(100ms);
        QCOMPARE(log, QStringList({"early 20", "chained 25"}));
        QCOMPARE(time.pending(), 0);
        QCOMPARE(time.untilNext(), std::nullopt);
        // Time ends where the advance was told to go, not at the last timeout, which was at 25.
        QCOMPARE(time.elapsed(), 100ms);
    }

    // A wait on manual time ends when time moves past it, not before; a
    // timer started before the source was installed stays on Qt's timers.
    void sleepOnManualTime()
    {
        Timer before;
        before.setSingleShot(true);
        before.start(1h);
        test::ManualTimers time;
        bool woke = false;
        // The flag is a parameter and not a capture: parameters are kept in the coroutine's frame
        // across the wait, captures only in the lambda object. It is still a reference, so the
        // flag has to outlive the task.
        const auto sleeper = [](bool &flag) -> QCoro::Task<> {
            co_await sleepFor(50ms);
            flag = true;
        };
        QCoro::Task<> sleeping = sleeper(woke);
        // The task starts at the call and runs up to its first wait, so its timer is already
        // pending before anyone awaits the task.
        QCOMPARE(time.pending(), 1);
        time.advance(49ms);
        QVERIFY(!woke);
        QVERIFY(!sleeping.isReady());
        time.advance(1ms);
        QVERIFY(woke);
        QVERIFY(sleeping.isReady());
        test::runTask(std::move(sleeping));
        QVERIFY(before.isActive());
        // The hour runs on real time. The 50 ms of manual time, and the change of source, must
        // neither end it nor shorten it noticeably.
        QVERIFY(before.remainingTime() > 50min);
    }

    // An awaited task gives its value, or its failure's text: the message of
    // our own failures, the plain text of any other; a task that gives no
    // value only its failure. The attempt waits for a task that suspends.
    void attemptGivesValueOrFailureText_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<OptionalText>("failure");
        QTest::newRow("succeeds") << 0 << OptionalText();
        QTest::newRow("our own failure") << 1 << OptionalText(s("Sem conexão."));
        QTest::newRow("any other failure") << 2 << OptionalText(s("bad thing"));
    }

    void attemptGivesValueOrFailureText()
    {
        QFETCH(int, fault);
        QFETCH(OptionalText, failure);
        test::ManualTimers time;
        // Suspends before it throws or returns, so the failure arises after the caller got its
        // task back. An attempt that only caught what is thrown at the call itself would miss it.
        const auto after = [](int which) -> QCoro::Task<int> {
            co_await sleepFor(10ms);
            if (which == 1)
                throw StateError(QStringLiteral("Sem conexão."));
            if (which == 2)
                throw std::runtime_error("bad thing");
            co_return 42;
        };
        const auto done = [](int which) -> QCoro::Task<> {
            co_await sleepFor(10ms);
            if (which == 1)
                throw StateError(QStringLiteral("Sem conexão."));
            if (which == 2)
                throw std::runtime_error("bad thing");
        };

        // Each attempt gets a task of its own, since a task is moved in and used up. All four wait
        // for the same 10 ms, so the single advance below finishes them together.
        QCoro::Task<Attempt<int>> valued = attempt(after(fault));
        QCoro::Task<Attempt<void>> plain = attempt(done(fault));
        QCoro::Task<OptionalText> bare = failureOf(done(fault));
        QCoro::Task<OptionalText> unwanted = failureOf(after(fault));
        QVERIFY(!valued.isReady());
        QVERIFY(!plain.isReady());
        time.advance(10ms);
        const Attempt<int> outcome = test::runTask(std::move(valued));
        QCOMPARE(outcome.failure, failure);
        // Value and failure exclude each other: with a failure text there is no value, and 42 only
        // comes without one.
        QCOMPARE(outcome.value, failure ? std::optional<int>() : std::optional<int>(42));
        QCOMPARE(test::runTask(std::move(plain)).failure, failure);
        QCOMPARE(test::runTask(std::move(bare)), failure);
        QCOMPARE(test::runTask(std::move(unwanted)), failure);
    }

    // Callers that come while a run goes on get its outcome, value or
    // failure, without a second start; they are answered even when the owner
    // of the run is gone by then. The next call starts afresh.
    void sharedRunIsJoined_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("ownerGoes");
        QTest::newRow("value") << false << false;
        QTest::newRow("failure") << true << false;
        QTest::newRow("value, owner gone") << false << true;
        QTest::newRow("failure, owner gone") << true << true;
    }

    void sharedRunIsJoined()
    {
        QFETCH(bool, fails);
        QFETCH(bool, ownerGoes);
        test::ManualTimers time;
        int starts = 0;
        // The start count shows whether a call joined or began anew. The failure flag is read
        // after the wait, through the lambda object the coroutine was called on, so that object
        // must still exist then.
        const auto start = [&starts, fails]() -> QCoro::Task<int> {
            ++starts;
            co_await sleepFor(10ms);
            if (fails)
                throw StateError(QStringLiteral("Sem conexão."));
            co_return 42;
        };
        auto owner = std::make_unique<SharedRun<int>>();
        QCoro::Task<int> first = owner->run(start);
        // Comes while the first run is waiting. It must join that run, so the count stays at 1
        // although the start function was passed twice.
        QCoro::Task<int> second = owner->run(start);
        QVERIFY(owner->isRunning());
        QCOMPARE(starts, 1);
        // The owner goes while both callers still wait. What the run needs in order to answer them
        // must not live in the owner alone.
        if (ownerGoes)
            owner.reset();
        time.advance(10ms);
        QVERIFY(first.isReady());
        QVERIFY(second.isReady());
        // Goes through pointers because tasks can be moved but not copied. Both callers must get
        // the full outcome, so a result moved out for the first and missing for the second would
        // fail here.
        for (QCoro::Task<int> *task : {&first, &second}) {
            const Attempt<int> outcome = test::runTask(attempt(std::move(*task)));
            QCOMPARE(outcome.value, fails ? std::optional<int>() : std::optional<int>(42));
            QCOMPARE(outcome.failure, fails ? OptionalText(s("Sem conexão.")) : OptionalText());
        }
        if (owner) {
            QVERIFY(!owner->isRunning());
            // The earlier outcome is not kept for later calls: once the run is over the start
            // function is called again and the count becomes 2. This also holds after a failure,
            // so a failed run can be tried again.
            QCoro::Task<int> again = owner->run(start);
            QCOMPARE(starts, 2);
            time.advance(10ms);
            QVERIFY(again.isReady());
        }
    }

    // A written file replaces the old one only when all of it went through;
    // a link at the path is never written through.
    void checkedFileWritesWholeFilesOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        {
            CheckedFile file(path);
            QVERIFY(file.open());
            QVERIFY(file.write(QByteArrayLiteral("velho")));
            QVERIFY(file.commit());
        }
        {
            CheckedFile file(path);
            QVERIFY(file.open());
            QVERIFY(file.write(QByteArrayLiteral("novo")));
            // The new content was written in full but never committed, so the file at the path
            // must still hold the old text.
            file.cancel();
        }
        QFile read(path);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), QByteArrayLiteral("velho"));
        // Lists the whole directory to show that neither the commit nor the cancel leaves a
        // working file behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("f.txt")});

        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(path, link));
        CheckedFile linked(link);
        // Opening is where the link is refused. The later calls are made anyway, since a caller
        // may check only the commit: each must report failure, do no harm, and leave the reason
        // readable.
        QVERIFY(!linked.open());
        QVERIFY(!linked.write(QByteArrayLiteral("x")));
        QVERIFY(!linked.commit());
        QVERIFY(!linked.errorString().isEmpty());
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(!QFileInfo::exists(outside));
        // The earlier read left the position at the end, and without going back this would read an
        // empty text.
        read.seek(0);
        QCOMPARE(read.readAll(), QByteArrayLiteral("velho"));
    }

    // A write that the file system refuses (here a file-size limit, as a
    // full disk or quota does) says the system's reason, not "Unknown
    // error", however it was written: buffered and failing in the final
    // flush, in one large write cut short, or through the device in pieces,
    // as the ZIP writer does. The good file stays.
    void checkedFileGivesTheSystemsReason_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("size");
        // 6000 bytes are more than the quota of 4096 used below but few enough to stay in a
        // buffer, so the refusal only shows when the buffer is flushed.
        QTest::newRow("buffered, failing in the flush") << "write" << qint64(6000);
        QTest::newRow("one large write cut short") << "write" << qint64(1 << 20);
        QTest::newRow("through the device in pieces") << "device" << qint64(1 << 20);
    }

    void checkedFileGivesTheSystemsReason()
    {
#ifdef Q_OS_LINUX
        QFETCH(QString, how);
        QFETCH(qint64, size);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("bom.txt"));
        {
            CheckedFile file(path);
            QVERIFY(file.open());
            QVERIFY(file.write(QByteArrayLiteral("bom")));
            QVERIFY(file.commit());
        }
        const QByteArray bytes(size, 'n');
        bool committed = true;
        QString reason;
        QString deviceReason;
        {
            // Set only after the good file has been committed, so that just the replacement meets
            // the limit. It is declared before the CheckedFile and so outlives it: the file's own
            // cleanup still runs under the quota.
            const test::FileSizeQuota quota(4096);
            CheckedFile file(path);
            QVERIFY(file.open());
            if (how == QLatin1String("write")) {
                // The result is left unchecked because it differs between the rows: a small write
                // may be taken into the buffer, a large one fails at once. The commit has to
                // report the failure in both cases.
                file.write(bytes);
            } else {
                // What a writer that writes all it has does: on after a
                // write cut short, until one fails.
                qint64 done = 0;
                while (done < size) {
                    const qint64 written = file.device()->write(bytes.constData() + done, std::min<qint64>(65536, size - done));
                    if (written <= 0)
                        break;
                    done += written;
                }
                // Read before the commit, as a writer that holds only the device would ask for it.
                // Both this text and the one after the commit must give the system's reason.
                deviceReason = file.deviceError();
            }
            // Verdict and reason are copied out here, so that they can be compared once the file
            // object is gone and has cleaned up.
            committed = file.commit();
            reason = file.errorString();
        }
        QVERIFY(!committed);
        QCOMPARE(reason, test::FileSizeQuota::refusal());
        if (how == QLatin1String("device"))
            QCOMPARE(deviceReason, test::FileSizeQuota::refusal());
        QFile read(path);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), QByteArrayLiteral("bom"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("bom.txt")});
#endif
    }

    // Past a file-size limit (ulimit -f) the system ends a process at the
    // write, unless the program ignores that signal as it does at start: then
    // the write fails with "File too large" and the program goes on to say so.
    void fileSizeLimitFailsTheWrite_data()
    {
        QTest::addColumn<bool>("ignored");
        QTest::newRow("as the program starts") << true;
        QTest::newRow("left as the system has it") << false;
    }

    void fileSizeLimitFailsTheWrite()
    {
#ifndef Q_OS_LINUX
        QSKIP("file-size limits are a Linux matter here");
#else
        QFETCH(bool, ignored);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("big")));
        // A process of its own: the limit and the signal are the process's.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        // From here on the child must never return into the test framework, or two processes would
        // go on running the remaining tests. Every path through this branch ends in _exit or in
        // the signal.
        if (child == 0) {
            // The system's own disposition first: an earlier test of this
            // process may have set another.
            std::signal(SIGXFSZ, SIG_DFL);
            if (ignored)
                ignoreFileSizeSignal();
            rlimit limit{};
            // Reads the present limits first so that the hard limit stays as it is. Only the soft
            // limit is lowered, which needs no privileges.
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 4096;
            setrlimit(RLIMIT_FSIZE, &limit);
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            static const char block[8192] = {};
            // The first write is cut at the limit; the next one is refused.
            const ssize_t first = ::write(fd, block, sizeof block);
            const ssize_t second = ::write(fd, block, sizeof block);
            // The first write stores the 4096 bytes that still fit and the second finds no room,
            // so it gives -1 with EFBIG. Exit code 0 means that exactly this happened. _exit
            // leaves out the exit handlers and the output buffers that the child copied from the
            // parent.
            _exit(first == 4096 && second < 0 && errno == EFBIG ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        if (ignored) {
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        } else {
            // With the default disposition the second write ends the child, so there is no exit
            // code to look at, only the signal that ended it.
            QVERIFY(WIFSIGNALED(status));
            QCOMPARE(WTERMSIG(status), SIGXFSZ);
        }
#endif
    }

    // On a full disk the last buffered write fails inside the flush: the
    // commit says so and the good file stays. Needs a small file system,
    // which only root can mount here.
    void checkedFileReportsAFullDisk()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                        QStringLiteral("size=64k"), QStringLiteral("tmpfs"), dir.path()})
            != 0)
            QSKIP("a small file system cannot be mounted here");
        // Declared after the directory object, so it runs before that one removes the directory.
        // The files opened further down are closed earlier still, since an open file would keep
        // the file system busy.
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {dir.path()}); });
        const QString path = dir.filePath(QStringLiteral("bom.txt"));
        {
            CheckedFile file(path);
            QVERIFY(file.open());
            QVERIFY(file.write(QByteArrayLiteral("bom")));
            QVERIFY(file.commit());
        }
        // Fill what is left, then write a small file that fits the buffer.
        QFile filler(dir.filePath(QStringLiteral("filler")));
        // Unbuffered, so that a write that no longer fits is seen at once by the loop and not only
        // at close.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        // Stops at the first write that is short or fails. At most 16 blocks of 4096 bytes fit
        // into 64 kB, so the loop ends soon.
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        CheckedFile file(path);
        QVERIFY(file.open());
        QVERIFY(file.write(QByteArray(1000, 'n'))); // buffered: reported whole
        // The write above could only promise to keep the bytes. The commit is the first place
        // where the lack of room can show, so callers must not take a successful write as proof
        // that the data is stored.
        QVERIFY(!file.commit());
        QVERIFY(!file.errorString().isEmpty());
        QFile read(path);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), QByteArrayLiteral("bom"));
    }
};

// Makes a main function with a QCoreApplication and no GUI, which gives the timers, tasks and QTRY
// checks their event loop. The class is declared in a .cpp file, so the generated moc code has to
// be included after it.
QTEST_GUILESS_MAIN(TestUtil)
#include "tst_util.moc"
