/*
 * Checks how ScalePreferences keeps the scale's settings in a QSettings store: defaults, accepted
 * ranges, removal of empty texts and errors on failed writes. Every test gets an empty INI path
 * inside one temporary directory, opened by init() and closed by cleanup(). Tests either write
 * through the setters and look at the result through a second QSettings, or plant raw INI text
 * with writeRawIni() and read it through the getters. ScalePreferences works on a store it does
 * not own, so the store has to outlive it.
 */
#include "data/scale/scale_preferences.h"
#include "util/errors.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

using namespace bovira;

namespace {
// Expected word for word both from the setter and from the parser of typed text, so the two
// refusals must stay identical.
const QString kInvalidMinimum = QStringLiteral("Limiar inválido. Use um número entre 0 e 500 kg.");
} // namespace

class TestScalePreferences : public QObject
{
    Q_OBJECT

private:
    // One directory serves the whole run, because the same test object executes all slots. It is
    // removed together with its contents when that object is destroyed.
    QTemporaryDir m_dir;
    // Held by pointer so that a test can close the store and open another over the same path. A
    // ScalePreferences made from the old store must not be used after that.
    std::unique_ptr<QSettings> m_settings;

    QString iniPath() const { return m_dir.filePath(QStringLiteral("preferences.ini")); }

    // What another reader of the same file sees.
    QVariant storedOnDisk(QLatin1StringView key) const
    {
        // Opens a separate QSettings instead of asking m_settings, so the tests do not depend on
        // the store that did the writing.
        QSettings fresh(iniPath(), QSettings::IniFormat);
        return fresh.value(key);
    }

    bool isOnDisk(QLatin1StringView key) const
    {
        // Asks for the key itself, which separates a removed entry from one that is present but
        // empty; the value alone would look empty in both cases.
        QSettings fresh(iniPath(), QSettings::IniFormat);
        return fresh.contains(key);
    }

    // Writes the file as another program would have left it, then reopens it.
    void writeRawIni(const QByteArray &lines)
    {
        // Closing comes first: a QSettings writes its pending changes when destroyed, and doing
        // that later could overwrite the planted text.
        m_settings.reset();
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // QSettings keeps keys without a group under [General] in an INI file. A line such as
        // "bovira-scale-min-auto-fill-kg=12.5" below that heading is therefore found by its plain
        // key.
        file.write(QByteArray("[General]\n") + lines + '\n');
        file.close();
        // Create the ScalePreferences after this call, since the store it would have referred to
        // before is gone.
        m_settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
    }

    // Lets data rows name a flag by its key. A new flag needs a branch here before it can appear
    // in a row.
    static bool readFlag(const ScalePreferences &preferences, QLatin1StringView key)
    {
        if (key == ScalePreferences::AutoConnectKey)
            return preferences.autoConnect();
        if (key == ScalePreferences::AutoFillStableKey)
            return preferences.autoFillStable();
        if (key == ScalePreferences::MinAutoFillEnabledKey)
            return preferences.minAutoFillEnabled();
        if (key == ScalePreferences::UseMockKey)
            return preferences.useMock();
        // qFatal() ends the whole run, so a key without a branch cannot pass as a flag that is
        // off. The return after it just completes the function.
        qFatal("no getter for the flag");
        return false;
    }

    // The counterpart of readFlag(), but without a branch for UseMockKey. That flag is switched on
    // through raw INI text instead, and passing its key here ends the run.
    static void writeFlag(ScalePreferences &preferences, QLatin1StringView key, bool on)
    {
        if (key == ScalePreferences::AutoConnectKey)
            preferences.setAutoConnect(on);
        else if (key == ScalePreferences::AutoFillStableKey)
            preferences.setAutoFillStable(on);
        else if (key == ScalePreferences::MinAutoFillEnabledKey)
            preferences.setMinAutoFillEnabled(on);
        else
            qFatal("no setter for the flag");
    }

private Q_SLOTS:
    // Qt Test calls this before each test and again before each data row, so no row sees what an
    // earlier one stored.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(iniPath());
        m_settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
    }

    // Closes the store before the next init() deletes the file; otherwise a late write could bring
    // old values back.
    void cleanup()
    {
        m_settings.reset();
    }

    void flagsDefaultWhenAbsent_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("expected");
        QTest::newRow("auto connect") << QString(ScalePreferences::AutoConnectKey) << true;
        QTest::newRow("auto fill stable") << QString(ScalePreferences::AutoFillStableKey) << true;
        QTest::newRow("minimum filter") << QString(ScalePreferences::MinAutoFillEnabledKey) << true;
        QTest::newRow("mock scale") << QString(ScalePreferences::UseMockKey) << false;
    }

    // A missing key must give the default without storing it, so that a default changed later
    // still reaches users who never touched the setting.
    void flagsDefaultWhenAbsent()
    {
        QFETCH(QString, key);
        QFETCH(bool, expected);
        const ScalePreferences preferences(*m_settings);
        QCOMPARE(readFlag(preferences, QLatin1StringView(key.toLatin1())), expected);
        // Reading writes nothing.
        QVERIFY(!QFile::exists(iniPath()) || !isOnDisk(QLatin1StringView(key.toLatin1())));
    }

    void flagsAreStoredAndReadBack_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("auto connect") << QString(ScalePreferences::AutoConnectKey);
        QTest::newRow("auto fill stable") << QString(ScalePreferences::AutoFillStableKey);
        QTest::newRow("minimum filter") << QString(ScalePreferences::MinAutoFillEnabledKey);
    }

    // Follows a flag off and on again, looking each time through the object that wrote it and
    // through another store over the same path.
    void flagsAreStoredAndReadBack()
    {
        QFETCH(QString, key);
        // The view does not own its characters, so the byte array needs a name that lives as long
        // as the view. The one-line conversions in other tests are valid just until their
        // statement ends.
        const QByteArray latin = key.toLatin1();
        const QLatin1StringView name(latin);
        ScalePreferences preferences(*m_settings);
        // Off first: every default is on, so a write that is lost shows.
        writeFlag(preferences, name, false);
        QCOMPARE(readFlag(preferences, name), false);
        // Compared as text, which pins the stored form to the words "true" and "false"; a flag
        // written as 0 or 1 would fail.
        QCOMPARE(storedOnDisk(name).toString(), QStringLiteral("false"));
        QSettings reopened(iniPath(), QSettings::IniFormat);
        QCOMPARE(readFlag(ScalePreferences(reopened), name), false);
        writeFlag(preferences, name, true);
        QCOMPARE(readFlag(preferences, name), true);
        QCOMPARE(storedOnDisk(name).toString(), QStringLiteral("true"));
    }

    // In the first three rows the stored value is the opposite of the flag's default, so a getter
    // that ignored the store would be caught.
    void flagsWrittenByAnotherProgram_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("mock on") << QString(ScalePreferences::UseMockKey) << QByteArray("true") << true;
        QTest::newRow("auto connect off") << QString(ScalePreferences::AutoConnectKey) << QByteArray("false")
                                          << false;
        QTest::newRow("auto fill off") << QString(ScalePreferences::AutoFillStableKey) << QByteArray("false")
                                       << false;
        QTest::newRow("garbage reads as the default") << QString(ScalePreferences::MinAutoFillEnabledKey)
                                                      << QByteArray("maybe") << true;
    }

    void flagsWrittenByAnotherProgram()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, stored);
        QFETCH(bool, expected);
        writeRawIni(key.toLatin1() + '=' + stored);
        const ScalePreferences preferences(*m_settings);
        QCOMPARE(readFlag(preferences, QLatin1StringView(key.toLatin1())), expected);
    }

    // Values outside 0 to 500 fall back to the default of 15 and are not pulled to the nearest
    // bound: 750 reads as 15, not as 500. Both bounds themselves are valid.
    void minimumReadsFromTheStore_data()
    {
        QTest::addColumn<QByteArray>("stored"); // the raw INI value; empty leaves the key out
        QTest::addColumn<double>("expected");
        QTest::newRow("absent") << QByteArray() << 15.0;
        QTest::newRow("decimal") << QByteArray("12.5") << 12.5;
        QTest::newRow("zero") << QByteArray("0") << 0.0;
        QTest::newRow("upper bound") << QByteArray("500") << 500.0;
        QTest::newRow("above the range") << QByteArray("750") << 15.0;
        QTest::newRow("just above the range") << QByteArray("500.1") << 15.0;
        QTest::newRow("negative") << QByteArray("-3") << 15.0;
        QTest::newRow("infinite") << QByteArray("inf") << 15.0;
        QTest::newRow("not a number") << QByteArray("abc") << 15.0;
        QTest::newRow("empty text") << QByteArray("\"\"") << 15.0;
        QTest::newRow("nan") << QByteArray("nan") << 15.0;
    }

    void minimumReadsFromTheStore()
    {
        QFETCH(QByteArray, stored);
        QFETCH(double, expected);
        // The "absent" row skips the planting and uses the empty store from init(). The key is
        // spelled out here instead of taken from its constant, so renaming it, which would lose
        // users' stored values, makes the other rows fail.
        if (!stored.isEmpty())
            writeRawIni(QByteArray("bovira-scale-min-auto-fill-kg=") + stored);
        QCOMPARE(ScalePreferences(*m_settings).minAutoFillKg(), expected);
    }

    void minimumIsWritten_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("stored");
        QTest::newRow("decimal") << 12.5 << 12.5;
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("negative zero") << -0.0 << 0.0;
        QTest::newRow("upper bound") << 500.0 << 500.0;
    }

    // Checks that an accepted value is stored unchanged, apart from negative zero, which loses its
    // sign.
    void minimumIsWritten()
    {
        QFETCH(double, given);
        QFETCH(double, stored);
        ScalePreferences preferences(*m_settings);
        preferences.setMinAutoFillKg(given);
        bool ok = false;
        const double onDisk = storedOnDisk(ScalePreferences::MinAutoFillKgKey).toDouble(&ok);
        QVERIFY(ok);
        QCOMPARE(onDisk, stored);
        // Needed besides the comparison because -0.0 and 0.0 compare equal.
        QVERIFY(!std::signbit(onDisk));
        QCOMPARE(preferences.minAutoFillKg(), stored);
    }

    // The infinite and not-a-number rows matter on their own: NaN compares false with both bounds,
    // so a test for "below 0 or above 500" would let it through.
    void minimumOutsideTheRangeIsRefused_data()
    {
        QTest::addColumn<double>("given");
        QTest::newRow("just above") << 500.1;
        QTest::newRow("far above") << 600.0;
        QTest::newRow("negative") << -1.0;
        QTest::newRow("just below zero") << -0.01;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    }

    void minimumOutsideTheRangeIsRefused()
    {
        QFETCH(double, given);
        ScalePreferences preferences(*m_settings);
        // 20 differs from the default of 15, so the checks at the end can tell a kept value from
        // one that was dropped and replaced by the default.
        preferences.setMinAutoFillKg(20);
        try {
            preferences.setMinAutoFillKg(given);
            QFAIL("the minimum should have been refused");
        } catch (const ArgumentError &refused) {
            QCOMPARE(refused.message(), kInvalidMinimum);
        }
        // The former value stays.
        QCOMPARE(storedOnDisk(ScalePreferences::MinAutoFillKgKey).toDouble(), 20.0);
        QCOMPARE(preferences.minAutoFillKg(), 20.0);
    }

    // Comma and dot both work as the decimal sign, and blanks around the number are ignored.
    // Accepted results are never below zero, which leaves -1 free to mark a refusal. "-0" is
    // accepted and gives plain zero.
    void typedMinimum_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("expected"); // negative: refused
        QTest::newRow("whole") << QStringLiteral("15") << 15.0;
        QTest::newRow("comma decimal") << QStringLiteral("12,5") << 12.5;
        QTest::newRow("dot decimal") << QStringLiteral("8.5") << 8.5;
        QTest::newRow("blanks around") << QStringLiteral("  8.5 ") << 8.5;
        QTest::newRow("whole with decimals") << QStringLiteral("30,0") << 30.0;
        QTest::newRow("zero") << QStringLiteral("0") << 0.0;
        QTest::newRow("negative zero") << QStringLiteral("-0") << 0.0;
        QTest::newRow("upper bound") << QStringLiteral("500") << 500.0;
        QTest::newRow("just above") << QStringLiteral("500,1") << -1.0;
        QTest::newRow("negative") << QStringLiteral("-1") << -1.0;
        QTest::newRow("not a number") << QStringLiteral("abc") << -1.0;
        QTest::newRow("number and text") << QStringLiteral("12kg") << -1.0;
        QTest::newRow("two commas") << QStringLiteral("1,2,3") << -1.0;
        QTest::newRow("empty") << QString() << -1.0;
        QTest::newRow("blank") << QStringLiteral("   ") << -1.0;
        QTest::newRow("infinite") << QStringLiteral("inf") << -1.0;
        QTest::newRow("nan") << QStringLiteral("nan") << -1.0;
    }

    void typedMinimum()
    {
        QFETCH(QString, typed);
        QFETCH(double, expected);
        // -0.0 is not less than zero, so only the rows marked -1 take this branch, where returning
        // normally counts as a failure.
        if (expected < 0) {
            try {
                ScalePreferences::parseMinAutoFillKg(typed);
                QFAIL("the typed minimum should have been refused");
            } catch (const ArgumentError &refused) {
                QCOMPARE(refused.message(), kInvalidMinimum);
            }
            return;
        }
        const double kg = ScalePreferences::parseMinAutoFillKg(typed);
        QCOMPARE(kg, expected);
        QVERIFY(!std::signbit(kg));
    }

    void deviceTexts_data()
    {
        QTest::addColumn<bool>("name"); // the device name rather than its id
        QTest::newRow("id") << false;
        QTest::newRow("name") << true;
    }

    // Runs one scenario for the id and for the name: absent, written, then cleared. The sample
    // text mixes blanks, colons and a character outside ASCII, which must come back unchanged.
    void deviceTexts()
    {
        QFETCH(bool, name);
        const QLatin1StringView key = name ? ScalePreferences::LastDeviceNameKey : ScalePreferences::LastDeviceIdKey;
        ScalePreferences preferences(*m_settings);
        const auto read = [&] { return name ? preferences.lastDeviceName() : preferences.lastDeviceId(); };
        const auto write = [&](const QString &text) {
            name ? preferences.setLastDeviceName(text) : preferences.setLastDeviceId(text);
        };

        QCOMPARE(read(), std::nullopt);
        write(QStringLiteral("S3 · 7C:9E:BD:01"));
        QCOMPARE(read(), std::optional<QString>(QStringLiteral("S3 · 7C:9E:BD:01")));
        QCOMPARE(storedOnDisk(key).toString(), QStringLiteral("S3 · 7C:9E:BD:01"));
        // Writing an empty text removes the entry instead of storing an empty one, so the getter
        // is back to reporting no device.
        write(QString());
        QCOMPARE(read(), std::nullopt);
        QVERIFY(!isOnDisk(key));
    }

    // Covers stores that already hold an empty entry, which the setters would not leave behind.
    // Both spellings, nothing after the equals sign and a quoted empty text, must read as no
    // device.
    void emptyStoredDeviceReadsAsNone()
    {
        writeRawIni("bovira-scale-last-device-id=\nbovira-scale-last-device-name=\"\"");
        const ScalePreferences preferences(*m_settings);
        QCOMPARE(preferences.lastDeviceId(), std::nullopt);
        QCOMPARE(preferences.lastDeviceName(), std::nullopt);
    }

    // Writes values that differ from their defaults, so each one read back must have come from the
    // file. The mock flag is not written and still has to read as off.
    void iniRoundTrip()
    {
        {
            ScalePreferences preferences(*m_settings);
            preferences.setLastDeviceId(QStringLiteral("7C:9E:BD:01:02:03"));
            preferences.setLastDeviceName(QStringLiteral("Tru-Test S3"));
            preferences.setAutoConnect(false);
            preferences.setAutoFillStable(false);
            preferences.setMinAutoFillEnabled(false);
            preferences.setMinAutoFillKg(8.5);
        }
        // Destroying the store writes out what is pending. The inner block has already ended the
        // ScalePreferences that used it.
        m_settings.reset();
        // A new process: a new store over the same file.
        QSettings reopened(iniPath(), QSettings::IniFormat);
        const ScalePreferences preferences(reopened);
        QCOMPARE(preferences.lastDeviceId(), std::optional<QString>(QStringLiteral("7C:9E:BD:01:02:03")));
        QCOMPARE(preferences.lastDeviceName(), std::optional<QString>(QStringLiteral("Tru-Test S3")));
        QCOMPARE(preferences.autoConnect(), false);
        QCOMPARE(preferences.autoFillStable(), false);
        QCOMPARE(preferences.minAutoFillEnabled(), false);
        QCOMPARE(preferences.minAutoFillKg(), 8.5);
        QCOMPARE(preferences.useMock(), false);
    }

    // Two objects share one store, and a write through the second must show at once in the first.
    // Keeping a copy of a value inside ScalePreferences would break this.
    void keepsNothingItself()
    {
        ScalePreferences first(*m_settings);
        ScalePreferences second(*m_settings);
        QCOMPARE(first.minAutoFillKg(), 15.0);
        second.setMinAutoFillKg(22.0);
        second.setAutoConnect(false);
        QCOMPARE(first.minAutoFillKg(), 22.0);
        QCOMPARE(first.autoConnect(), false);
    }

    void writeToUnwritableStoreThrows()
    {
        // A store below a regular file can never be written, even as root.
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The path treats the regular file "blocker" as a directory, so the INI file cannot be
        // created. Its name differs from the one iniPath() gives, so other tests are not affected.
        QSettings broken(m_dir.filePath(QStringLiteral("blocker/preferences.ini")), QSettings::IniFormat);
        ScalePreferences preferences(broken);
        // QSettings itself does not throw when writing fails and merely records a status. The
        // setters have to force the write and turn that status into a StateError. 10 is within the
        // range, so the refusal cannot be about the value.
        QVERIFY_THROWS_EXCEPTION(StateError, preferences.setMinAutoFillKg(10));
        QVERIFY_THROWS_EXCEPTION(StateError, preferences.setLastDeviceName(QStringLiteral("S3")));
        // True is also this flag's default, yet the failure must still be reported: a write may
        // not be skipped because it changes nothing.
        QVERIFY_THROWS_EXCEPTION(StateError, preferences.setAutoConnect(true));
    }
};

// A QCoreApplication is enough for QSettings and file access, so the tests run without a display.
QTEST_GUILESS_MAIN(TestScalePreferences)
#include "tst_scale_preferences.moc"
