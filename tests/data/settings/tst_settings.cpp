/*
 * Checks three small parts of the application: preferences kept in a QSettings store, the folders
 * under the user's Documents, and the width below which the layout is compact. The preference
 * tests share one INI file, removed and opened anew before each test, and look both at what a
 * getter returns and at what the store holds. Time-dependent tests put a fixed clock in place
 * before calling the preferences. The folder tests redirect the Documents folder to a temporary
 * one and delete or block folders to see them recreated or refused with a StateError.
 */
#include "data/platform/layout_breakpoints.h"
#include "data/settings/app_preferences.h"
#include "support/fixed_clock.h"
#include "support/temp_data_root.h"
#include "util/bovira_paths.h"
#include "util/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>
#include <optional>

using namespace bovira;

namespace {

const QDateTime kNow(QDate(2024, 5, 10), QTime(12, 0), Qt::UTC);

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole run, so files in it outlive a test; init removes the
    // preferences file for that reason.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;

    QString iniPath() const { return m_dir.filePath(QStringLiteral("preferences.ini")); }

    // What another reader of the same file sees, after the preferences wrote.
    QVariant storedOnDisk(const QString &key) const
    {
        QSettings fresh(iniPath(), QSettings::IniFormat);
        return fresh.value(key);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Removed before QSettings opens it, so each test starts without keys. The result is
        // ignored because before the first test there is no file.
        QFile::remove(iniPath());
        m_settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
    }

    void cleanup()
    {
        // QSettings writes its unsaved changes when it is destroyed, so the file may well exist
        // after this; the next init deletes it.
        m_settings.reset();
    }

    // ---- AppPreferences --------------------------------------------------

    void defaultsWhenNothingIsStored()
    {
        AppPreferences preferences(*m_settings);
        QCOMPARE(preferences.themeMode(), QStringLiteral("system"));
        QCOMPARE(preferences.visualTagEar(), QStringLiteral("left"));
        QCOMPARE(preferences.preferredLanguage(), std::nullopt);
        QVERIFY(!preferences.isUpdateSnoozed(QStringLiteral("1.2.0")));
        // An empty version must not count as snoozed, although it would equal the empty text read
        // for a missing key.
        QVERIFY(!preferences.isUpdateSnoozed(QString()));
        // Reading defaults must not write them into the store.
        QVERIFY(m_settings->allKeys().isEmpty());
    }

    void themeModeReadsStoredText_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("light") << QVariant(QStringLiteral("light")) << QStringLiteral("light");
        QTest::newRow("dark") << QVariant(QStringLiteral("dark")) << QStringLiteral("dark");
        QTest::newRow("system") << QVariant(QStringLiteral("system")) << QStringLiteral("system");
        // Stored modes are matched exactly: other capitals, a leading blank or a number are
        // unknown text and give the default, "system".
        QTest::newRow("dark in capitals") << QVariant(QStringLiteral("DARK")) << QStringLiteral("system");
        QTest::newRow("Light capitalised") << QVariant(QStringLiteral("Light")) << QStringLiteral("system");
        QTest::newRow("padded") << QVariant(QStringLiteral(" dark")) << QStringLiteral("system");
        QTest::newRow("empty") << QVariant(QString()) << QStringLiteral("system");
        QTest::newRow("number") << QVariant(3) << QStringLiteral("system");
    }

    void themeModeReadsStoredText()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        // Written straight into the store, past the setter, which would have replaced an unknown
        // mode before it could be read.
        m_settings->setValue(QStringLiteral("bovira-theme"), stored);
        QCOMPARE(AppPreferences(*m_settings).themeMode(), expected);
    }

    void setThemeModeStoresOnlyKnownModes_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("light") << QStringLiteral("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark") << QStringLiteral("dark");
        QTest::newRow("system") << QStringLiteral("system") << QStringLiteral("system");
        QTest::newRow("DARK") << QStringLiteral("DARK") << QStringLiteral("system");
        QTest::newRow("empty") << QString() << QStringLiteral("system");
        QTest::newRow("other") << QStringLiteral("sepia") << QStringLiteral("system");
    }

    void setThemeModeStoresOnlyKnownModes()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        AppPreferences preferences(*m_settings);
        // The store starts at "light", so that "system" afterwards can only come from the call.
        // Given "DARK", the setter must overwrite "light" with "system"; ignoring the unknown mode
        // would leave "light" and fail.
        m_settings->setValue(QStringLiteral("bovira-theme"), QStringLiteral("light"));
        preferences.setThemeMode(given);
        QCOMPARE(storedOnDisk(QStringLiteral("bovira-theme")).toString(), stored);
        QCOMPARE(preferences.themeMode(), stored);
    }

    void visualTagEarReadsStoredText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("left") << QStringLiteral("left") << QStringLiteral("left");
        QTest::newRow("right") << QStringLiteral("right") << QStringLiteral("right");
        QTest::newRow("both") << QStringLiteral("both") << QStringLiteral("both");
        // As with the theme, only the exact lower-case words count; anything else reads as "left".
        QTest::newRow("RIGHT") << QStringLiteral("RIGHT") << QStringLiteral("left");
        QTest::newRow("Both") << QStringLiteral("Both") << QStringLiteral("left");
        QTest::newRow("empty") << QString() << QStringLiteral("left");
        QTest::newRow("other") << QStringLiteral("middle") << QStringLiteral("left");
    }

    void visualTagEarReadsStoredText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        m_settings->setValue(QStringLiteral("bovira-visual-tag-ear"), stored);
        QCOMPARE(AppPreferences(*m_settings).visualTagEar(), expected);
    }

    void setVisualTagEarKeepsOnlyRightAndBoth_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("right") << QStringLiteral("right") << QStringLiteral("right");
        QTest::newRow("both") << QStringLiteral("both") << QStringLiteral("both");
        QTest::newRow("left") << QStringLiteral("left") << QStringLiteral("left");
        QTest::newRow("RIGHT") << QStringLiteral("RIGHT") << QStringLiteral("left");
        QTest::newRow("empty") << QString() << QStringLiteral("left");
        QTest::newRow("other") << QStringLiteral("top") << QStringLiteral("left");
    }

    void setVisualTagEarKeepsOnlyRightAndBoth()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        AppPreferences preferences(*m_settings);
        // Starting from "both" shows that an unknown side is stored as "left" instead of leaving
        // the earlier choice in place: "RIGHT" over "both" gives "left".
        m_settings->setValue(QStringLiteral("bovira-visual-tag-ear"), QStringLiteral("both"));
        preferences.setVisualTagEar(given);
        QCOMPARE(storedOnDisk(QStringLiteral("bovira-visual-tag-ear")).toString(), stored);
        QCOMPARE(preferences.visualTagEar(), stored);
    }

    void preferredLanguageReadsNormalised_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<QString>>("expected");
        // Empty text means no choice was made, but three blanks count as an unknown language and
        // give "pt-BR". A region after a known language is dropped and capitals are lowered:
        // "es_AR" gives "es" and "EN-us" gives "en".
        QTest::newRow("empty") << QString() << std::optional<QString>();
        QTest::newRow("pt-BR") << QStringLiteral("pt-BR") << std::optional<QString>(QStringLiteral("pt-BR"));
        QTest::newRow("en") << QStringLiteral("en") << std::optional<QString>(QStringLiteral("en"));
        QTest::newRow("es_AR") << QStringLiteral("es_AR") << std::optional<QString>(QStringLiteral("es"));
        QTest::newRow("EN-us") << QStringLiteral("EN-us") << std::optional<QString>(QStringLiteral("en"));
        QTest::newRow("fr") << QStringLiteral("fr") << std::optional<QString>(QStringLiteral("pt-BR"));
        QTest::newRow("blanks") << QStringLiteral("   ") << std::optional<QString>(QStringLiteral("pt-BR"));
    }

    void preferredLanguageReadsNormalised()
    {
        QFETCH(QString, stored);
        QFETCH(std::optional<QString>, expected);
        m_settings->setValue(QStringLiteral("bovira-locale"), stored);
        QCOMPARE(AppPreferences(*m_settings).preferredLanguage(), expected);
    }

    void preferredLanguageAbsentIsNone()
    {
        // Here the key is missing altogether, unlike the row above that stores an empty text; both
        // read as no choice.
        QCOMPARE(AppPreferences(*m_settings).preferredLanguage(), std::nullopt);
    }

    void setPreferredLanguageStoresNormalised_data()
    {
        QTest::addColumn<std::optional<QString>>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("en") << std::optional<QString>(QStringLiteral("en")) << QStringLiteral("en");
        QTest::newRow("es_AR") << std::optional<QString>(QStringLiteral("es_AR")) << QStringLiteral("es");
        QTest::newRow("pt_BR") << std::optional<QString>(QStringLiteral("pt_BR")) << QStringLiteral("pt-BR");
        QTest::newRow("fr") << std::optional<QString>(QStringLiteral("fr")) << QStringLiteral("pt-BR");
        // The setter has no way back to "no choice": none and an empty text are both stored as
        // "pt-BR".
        QTest::newRow("none") << std::optional<QString>() << QStringLiteral("pt-BR");
        QTest::newRow("empty") << std::optional<QString>(QString()) << QStringLiteral("pt-BR");
    }

    void setPreferredLanguageStoresNormalised()
    {
        QFETCH(std::optional<QString>, given);
        QFETCH(QString, stored);
        AppPreferences preferences(*m_settings);
        preferences.setPreferredLanguage(given);
        QCOMPARE(storedOnDisk(QStringLiteral("bovira-locale")).toString(), stored);
        // What was stored must also read back unchanged, so normalising a second time alters
        // nothing.
        QCOMPARE(preferences.preferredLanguage(), std::optional<QString>(stored));
    }

    void snoozeStoresVersionAndMilliseconds()
    {
        // The clock is handed to nobody: while this object lives, the preferences take the time
        // from it.
        test::FixedClock clock(kNow);
        AppPreferences preferences(*m_settings);
        preferences.snoozeUpdate(QStringLiteral("1.4.0"));
        QCOMPARE(storedOnDisk(QStringLiteral("bovira-update-snooze-version")).toString(),
                 QStringLiteral("1.4.0"));
        // A text that is no number would convert to 0, so the flag is checked as well as the
        // value.
        bool ok = false;
        QCOMPARE(storedOnDisk(QStringLiteral("bovira-update-snooze-at")).toLongLong(&ok),
                 kNow.toMSecsSinceEpoch());
        QVERIFY(ok);
    }

    void updateSnoozeLastsLessThanADay_data()
    {
        QTest::addColumn<qint64>("elapsedSecs");
        QTest::addColumn<QString>("askedVersion");
        QTest::addColumn<bool>("snoozed");
        const QString version = QStringLiteral("1.4.0");
        // The period is open at its end: 24 * 3600 - 1 = 86399 seconds after the snooze it still
        // holds, at 86400 it is over. A negative span, a clock set back by an hour, leaves it in
        // force.
        QTest::newRow("just now") << qint64(0) << version << true;
        QTest::newRow("23h59 ago") << qint64(23 * 3600 + 59 * 60) << version << true;
        QTest::newRow("one second short of a day") << qint64(24 * 3600 - 1) << version << true;
        QTest::newRow("24h ago") << qint64(24 * 3600) << version << false;
        QTest::newRow("25h ago") << qint64(25 * 3600) << version << false;
        QTest::newRow("in the future") << qint64(-3600) << version << true;
        QTest::newRow("another version") << qint64(60) << QStringLiteral("1.5.0") << false;
        // The whole version must match: a longer one that begins with "1.4.0" is another version.
        QTest::newRow("version differs in case") << qint64(60) << QStringLiteral("1.4.0-RC") << false;
        QTest::newRow("empty version") << qint64(60) << QString() << false;
    }

    void updateSnoozeLastsLessThanADay()
    {
        QFETCH(qint64, elapsedSecs);
        QFETCH(QString, askedVersion);
        QFETCH(bool, snoozed);
        test::FixedClock clock(kNow);
        AppPreferences preferences(*m_settings);
        preferences.snoozeUpdate(QStringLiteral("1.4.0"));
        // Moved only after the snooze was stored at kNow, so the difference seen by the next call
        // is exactly elapsedSecs.
        clock.advanceSecs(elapsedSecs);
        QCOMPARE(preferences.isUpdateSnoozed(askedVersion), snoozed);
    }

    void snoozeMillisecondBoundary()
    {
        test::FixedClock clock(kNow);
        AppPreferences preferences(*m_settings);
        preferences.snoozeUpdate(QStringLiteral("2.0.0"));
        // The same limit to the millisecond: one short of the period is still snoozed, the full
        // period is not.
        clock.set(kNow.addMSecs(AppPreferences::UpdateSnoozeMsecs - 1));
        QVERIFY(preferences.isUpdateSnoozed(QStringLiteral("2.0.0")));
        clock.set(kNow.addMSecs(AppPreferences::UpdateSnoozeMsecs));
        QVERIFY(!preferences.isUpdateSnoozed(QStringLiteral("2.0.0")));
    }

    void snoozeNeedsBothKeys()
    {
        test::FixedClock clock(kNow);
        AppPreferences preferences(*m_settings);

        // The steps build on one another in the store: a version alone, then a time that is no
        // number, then an extreme time, then a valid one, and last the version taken away. Only
        // the fourth state counts as snoozed.
        m_settings->setValue(QStringLiteral("bovira-update-snooze-version"), QStringLiteral("3.0.0"));
        QVERIFY(!preferences.isUpdateSnoozed(QStringLiteral("3.0.0")));

        m_settings->setValue(QStringLiteral("bovira-update-snooze-at"), QStringLiteral("not a number"));
        QVERIFY(!preferences.isUpdateSnoozed(QStringLiteral("3.0.0")));

        // The smallest 64-bit number makes a plain "now minus then" overflow. Wrapped round to a
        // negative span, it would look like a snooze from the future, which counts as in force, so
        // it must be ruled out before subtracting.
        m_settings->setValue(QStringLiteral("bovira-update-snooze-at"), std::numeric_limits<qint64>::min());
        QVERIFY(!preferences.isUpdateSnoozed(QStringLiteral("3.0.0")));

        m_settings->setValue(QStringLiteral("bovira-update-snooze-at"), kNow.toMSecsSinceEpoch() - 1000);
        QVERIFY(preferences.isUpdateSnoozed(QStringLiteral("3.0.0")));

        m_settings->remove(QStringLiteral("bovira-update-snooze-version"));
        QVERIFY(!preferences.isUpdateSnoozed(QStringLiteral("3.0.0")));
    }

    void preferencesReadWhatAnotherInstanceWrote()
    {
        // No state is kept in the object: a change made through the store is
        // seen by an instance that already exists.
        AppPreferences preferences(*m_settings);
        // Read once before the change, so a value remembered from this call would show up below as
        // "system".
        QCOMPARE(preferences.themeMode(), QStringLiteral("system"));
        AppPreferences other(*m_settings);
        other.setThemeMode(QStringLiteral("dark"));
        other.setVisualTagEar(QStringLiteral("both"));
        QCOMPARE(preferences.themeMode(), QStringLiteral("dark"));
        QCOMPARE(preferences.visualTagEar(), QStringLiteral("both"));
    }

    void writeToUnwritableStoreThrows()
    {
        // A store below a regular file can never be written, even as root
        // (who ignores permissions).
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The path runs through the regular file as if it were a folder. Opening such a store
        // raises nothing here; the error has to come from the setter that fails to write.
        QSettings broken(m_dir.filePath(QStringLiteral("blocker/preferences.ini")), QSettings::IniFormat);
        AppPreferences preferences(broken);
        QVERIFY_THROWS_EXCEPTION(StateError, preferences.setThemeMode(QStringLiteral("dark")));
    }

    // ---- BoviraPaths ------------------------------------------------------

    void exportsAndBackupsFoldersAreCreated()
    {
        // While it lives, this object points the application's data folder into a temporary
        // directory; each expected path is built from it.
        test::TempDataRoot root;
        const QString exports = BoviraPaths::exportsDir();
        const QString backups = BoviraPaths::autoBackupsDir();
        QCOMPARE(exports, QDir(root.dataFolder()).filePath(QStringLiteral("exports")));
        QCOMPARE(backups, QDir(root.dataFolder()).filePath(QStringLiteral("auto-backups")));
        QVERIFY(QFileInfo(exports).isDir());
        QVERIFY(QFileInfo(backups).isDir());
        QCOMPARE(BoviraPaths::publicHomeDir(), root.dataFolder());
        QCOMPARE(BoviraPaths::homeDir(), root.dataFolder());
    }

    void subfoldersAreCreatedOnEveryCall()
    {
        test::TempDataRoot root;
        const QString exports = BoviraPaths::exportsDir();
        const QString backups = BoviraPaths::autoBackupsDir();
        // The folders vanish after the application has already handed out their paths, so
        // returning a remembered path without creating the folder again would fail.
        QVERIFY(QDir(exports).removeRecursively());
        QVERIFY(QDir(backups).removeRecursively());
        QVERIFY(!QFileInfo::exists(exports));
        QCOMPARE(BoviraPaths::exportsDir(), exports);
        QVERIFY(QFileInfo(exports).isDir());
        QCOMPARE(BoviraPaths::autoBackupsDir(), backups);
        QVERIFY(QFileInfo(backups).isDir());
    }

    void dataFolderDeletedWhileRunningIsCreatedAgain()
    {
        test::TempDataRoot root;
        QCOMPARE(BoviraPaths::homeDir(), root.dataFolder());
        QCOMPARE(BoviraPaths::publicHomeDir(), root.dataFolder());
        QVERIFY(QDir(root.dataFolder()).removeRecursively());
        QVERIFY(!QFileInfo::exists(root.dataFolder()));

        QCOMPARE(BoviraPaths::homeDir(), root.dataFolder());
        QVERIFY(QFileInfo(root.dataFolder()).isDir());

        // Deleted once more, so that publicHomeDir has to create the folder itself and cannot
        // profit from the one homeDir has just brought back.
        QVERIFY(QDir(root.dataFolder()).removeRecursively());
        QCOMPARE(BoviraPaths::publicHomeDir(), root.dataFolder());
        QVERIFY(QFileInfo(root.dataFolder()).isDir());

        // The subfolders bring back the whole chain.
        QVERIFY(QDir(root.dataFolder()).removeRecursively());
        const QString exports = BoviraPaths::exportsDir();
        QVERIFY(QFileInfo(exports).isDir());
        QCOMPARE(QFileInfo(exports).absolutePath(), root.dataFolder());
    }

    void bothFoldersFollowANewDocumentsFolder()
    {
        test::TempDataRoot first;
        // Asked once under the first folder, so that there is an answer to go stale when the
        // second one takes over.
        QCOMPARE(BoviraPaths::homeDir(), first.dataFolder());
        {
            // A new Documents folder: both remembered folders move with it.
            test::TempDataRoot second;
            QCOMPARE(BoviraPaths::publicHomeDir(), second.dataFolder());
            QCOMPARE(BoviraPaths::homeDir(), second.dataFolder());
        }
    }

    void folderThatCannotBeCreatedThrows()
    {
        QTemporaryDir documents;
        QVERIFY(documents.isValid());
        // A regular file where the data folder should be.
        QFile blocker(QDir(documents.path()).filePath(QStringLiteral("Bovira")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Set by hand because the blocking file must exist first, in place of the data folder
        // itself.
        BoviraPaths::setDocumentsDirectory(documents.path());
        QVERIFY_THROWS_EXCEPTION(StateError, BoviraPaths::publicHomeDir());
        QVERIFY_THROWS_EXCEPTION(StateError, BoviraPaths::exportsDir());
        QVERIFY_THROWS_EXCEPTION(StateError, BoviraPaths::autoBackupsDir());
        // Gives up the temporary folder, which is deleted at the end of this test, so that later
        // tests do not build paths in it.
        BoviraPaths::setDocumentsDirectory({});
    }

    void subfolderBlockedByFileThrows()
    {
        test::TempDataRoot root;
        // The data folder must exist before a file can be placed in it under the name of the
        // subfolder.
        QVERIFY(QDir().mkpath(root.dataFolder()));
        QFile blocker(root.filePath(QStringLiteral("exports")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(StateError, BoviraPaths::exportsDir());
        // One blocked subfolder must not keep the other from being created.
        QVERIFY(QFileInfo(BoviraPaths::autoBackupsDir()).isDir());
    }

    // ---- LayoutBreakpoints -------------------------------------------------

    void isCompact_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("compact");
        // The limit itself is not compact: 599.999 is, 600 is not. NaN compares false with
        // everything, so it comes out as not compact only while the test is written as "width
        // below 600"; the negation of "at least 600" would turn that row round.
        QTest::newRow("600") << 600.0 << false;
        QTest::newRow("599.5") << 599.5 << true;
        QTest::newRow("599.999") << 599.999 << true;
        QTest::newRow("600.001") << 600.001 << false;
        QTest::newRow("1280") << 1280.0 << false;
        QTest::newRow("0") << 0.0 << true;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false;
    }

    void isCompact()
    {
        QFETCH(double, width);
        QFETCH(bool, compact);
        QCOMPARE(LayoutBreakpoints::isCompact(width), compact);
    }
};

// Runs the tests with a core application, so no display is needed. The moc output is included
// after it because the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
