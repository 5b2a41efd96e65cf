/*
 * Drives the settings page, and the segmented control on its own, through simulated clicks and
 * keys, then checks widgets, shared state cells, stored settings and the requests a scripted
 * server recorded. QtTest runs init, one test and cleanup in turn, once per data row, so rows
 * share nothing but the application object and its theme. A page test usually prepares
 * preferences, farms or server answers first, because the page reads them while loading; it then
 * calls open(), which returns once that load has ended. Signal spies are attached after open() and
 * before the action under test, so signals from the first load aren't counted. The segmented
 * control tests need no page and build the control directly.
 */
#include "config/bovira_theme.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/scale/scale_preferences.h"
#include "data/settings/app_preferences.h"
#include "support/find_child.h"
#include "support/app_fixture.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/create_farm_page.h"
#include "ui/page_routes.h"
#include "ui/settings_page.h"
#include "ui/widgets/language_selector.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace bovira;

namespace {

// Shared by the refused rows of minimumWeightIsSaved_data and compared character for character, so
// a change to the page's wording must be made here as well.
const QString kInvalid = QStringLiteral("Limiar inválido. Use um número entre 0 e 500 kg.");

// One farm of a table row: "name|state|code".
db::FarmsCompanion farmFrom(const QString &row, int index)
{
    // split() keeps empty parts, which holds the positions steady: "Boa Vista||BV-2" gives an
    // empty state and leaves the code at 2. value() yields an empty string for an index past the
    // end, so a short row doesn't crash.
    const QStringList parts = row.split(QLatin1Char('|'));
    // The index makes the id, for example "farm-0", so farms inserted in one test need different
    // indexes to stay separate. Designated initialisers must follow the order of the struct's
    // members, which is why code, part 2, comes before state, part 1.
    return db::FarmsCompanion{.id = QStringLiteral("farm-") + QString::number(index),
                              .name = parts.value(0),
                              .code = parts.value(2),
                              .state = parts.value(1)};
}

} // namespace

// Private slots are the tests; a slot whose name ends in _data fills the table for the slot of the
// same name without the suffix. The helpers above the slots section aren't run by themselves.
class TestSettingsPage : public QObject
{
    Q_OBJECT

private:
    // Holds the services, the scripted server and the settings file. The page keeps working with
    // these services, so the fixture has to outlive it.
    std::unique_ptr<test::AppFixture> m_fx;
    // The database of the user whose session init() stores. Farms written through it appear on the
    // page at its next load.
    std::shared_ptr<db::AppDatabase> m_db;
    // Owns the page once it has been handed over. It stays null in tests that open no page.
    std::unique_ptr<PageStack> m_stack;
    // A plain pointer into m_stack, valid only as long as the stack lives.
    SettingsPage *m_page = nullptr;


    // The routes of the application, onto the test's stack.
    PageRoutes routes() { return PageRoutes(*m_fx->services, [this] { return m_stack.get(); }); }

    // Opens the page on a stack and waits for its first load.
    void open()
    {
        // The load begins in the constructor, so anything the page should find must be in place
        // before this call.
        m_page = new SettingsPage(*m_fx->services, routes().settings());
        m_stack = std::make_unique<PageStack>(m_page);
        m_stack->resize(720, 1400);
        m_stack->show();
        QSignalSpy loaded(m_page, &SettingsPage::loaded);
        // The spy is attached after construction. If the load had already ended, wait() would sit
        // out its five seconds and fail, so the wait is only entered while the page still reports
        // loading.
        if (m_page->isLoading())
            QVERIFY(loaded.wait(5000));
        QVERIFY(!m_page->isLoading());
    }

    QStringList shownFarmLines() const
    {
        // Collects the texts in the order findChildren returns the labels, so comparing the list
        // checks the order of the farms as well as their wording.
        QStringList lines;
        const QList<QLabel *> labels = m_page->findChildren<QLabel *>(QStringLiteral("farmLine"));
        for (QLabel *label : labels)
            lines << label->text();
        return lines;
    }

    QVariant onDisk(QLatin1StringView key) const
    {
        // Reads through a separate QSettings object on the fixture's file instead of asking the
        // preference classes. A key that was never written gives an invalid QVariant, which
        // switchesStoreTheirSetting uses to tell a default from a stored value.
        QSettings fresh(m_fx->settings->fileName(), QSettings::IniFormat);
        return fresh.value(key);
    }

    // Chooses a language in the list with the keyboard, as a user would.
    void chooseLanguage(const QString &code)
    {
        // Key presses count as user action for QComboBox and emit activated(), which
        // setCurrentIndex() doesn't. Going through the keyboard therefore exercises the path of a
        // real choice.
        QComboBox *combo = m_page->findChild<LanguageSelector *>()->comboBox();
        const int target = combo->findData(code);
        const int current = combo->currentIndex();
        // findData() gives -1 for a code that isn't in the list. Choosing the current entry is
        // refused too, since no change would follow for the caller to observe.
        QVERIFY(target >= 0 && target != current);
        // The target has to be reached with one key press, because passing over another entry
        // would choose that language on the way. Home reaches the first entry, End the last, and
        // Down or Up a neighbour.
        Qt::Key key = Qt::Key_Home;
        if (target == combo->count() - 1)
            key = Qt::Key_End;
        else if (target == current + 1)
            key = Qt::Key_Down;
        else if (target == current - 1)
            key = Qt::Key_Up;
        QTest::keyClick(combo, key);
        // Catches a target that no single key reaches. In a list of five, going from 0 to 2 would
        // fall back to Home, and the index would stay 0.
        QCOMPARE(combo->currentIndex(), target);
    }

    // Renders the button off screen and reads one pixel, so the result is the colour actually
    // painted rather than a palette entry or style rule.
    static QColor backgroundOf(QWidget *button)
    {
        // Just inside the top edge, clear of the rounded corners and the text.
        return button->grab().toImage().pixelColor(button->width() / 2, 3);
    }

private Q_SLOTS:
    void init()
    {
        // The theme belongs to the application object and survives a test. Setting it again here
        // keeps a test that switched to dark from colouring the next one.
        BoviraTheme::apply(*qApp, Brightness::Light);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        // The session names the same user as the database opened next; with different users, the
        // farms a test inserts wouldn't be those the page lists.
        m_fx->storeSession(QStringLiteral("access-ana"), QStringLiteral("ana"));
        m_db = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
    }

    void cleanup()
    {
        // Order matters: the page refers to the fixture's services, so it goes first, then the
        // database handle, and the fixture last. Resetting an empty pointer does nothing, so tests
        // without a page can end here too.
        m_stack.reset(); // deletes the page
        m_page = nullptr;
        m_db.reset();
        m_fx.reset();
    }

    // ---- loading -----------------------------------------------------------

    void languageOnOpening_data()
    {
        QTest::addColumn<QString>("stored"); // empty: none stored
        QTest::addColumn<QString>("cell");   // the interface language before opening
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("account");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("storedAfter"); // empty: still none
        QTest::addColumn<QString>("title");

        // The account's language wins over the interface's: the cell starts at pt-BR, the account
        // says es, and es ends up shown, put in the cell and stored.
        QTest::newRow("account es, none stored")
            << QString() << QStringLiteral("pt-BR") << 200 << QByteArray("{\"preferred_language\":\"es\"}")
            << QStringLiteral("es") << QStringLiteral("es") << QStringLiteral("Configuración");
        // The account may send a regional code. Here "en-US" is reduced to "en", the form used by
        // the selector, the cell and the store.
        QTest::newRow("account replaces the stored one")
            << QStringLiteral("pt-BR") << QStringLiteral("pt-BR") << 200
            << QByteArray("{\"preferred_language\":\"en-US\"}") << QStringLiteral("en") << QStringLiteral("en")
            << QStringLiteral("Settings");
        QTest::newRow("server failure keeps the stored one")
            << QStringLiteral("es") << QStringLiteral("pt-BR") << 500 << QByteArray("{\"detail\":\"boom\"}")
            << QStringLiteral("es") << QStringLiteral("es") << QStringLiteral("Configuración");
        // With no stored language and an empty one from the account, the cell's en-GB decides and
        // becomes en. The preference must stay unset, so a language that was merely derived isn't
        // recorded as a choice.
        QTest::newRow("none anywhere follows the interface, stores nothing")
            << QString() << QStringLiteral("en-GB") << 200 << QByteArray("{\"preferred_language\":\"\"}")
            << QStringLiteral("en") << QString() << QStringLiteral("Settings");
    }

    void languageOnOpening()
    {
        QFETCH(QString, stored);
        QFETCH(QString, cell);
        QFETCH(int, status);
        QFETCH(QByteArray, account);
        QFETCH(QString, expected);
        QFETCH(QString, storedAfter);
        QFETCH(QString, title);

        // An empty column means the preference is left unset, not set to an empty string;
        // preferredLanguage() returns an optional, and the two cases differ.
        if (!stored.isEmpty())
            m_fx->services->appPreferences().setPreferredLanguage(stored);
        // Set before opening because the row without any stored or account language takes its
        // result from this value.
        m_fx->services->localePreference().set(cell);
        m_fx->server.onJson("GET", "/auth/user/", status, account);
        open();

        // Opening the page asks the account once; a second request would mean that the load ran
        // twice.
        QCOMPARE(m_fx->server.count("GET", "/auth/user/"), 1);
        auto *selector = m_page->findChild<LanguageSelector *>();
        QCOMPARE(selector->value(), expected);
        QCOMPARE(m_page->language(), expected);
        QCOMPARE(m_fx->services->localePreference().value(), expected);
        // An empty storedAfter stands for "no preference", so it is turned into nullopt before
        // comparing. Otherwise the check would expect a stored empty string.
        QCOMPARE(m_fx->services->appPreferences().preferredLanguage(),
                 storedAfter.isEmpty() ? std::nullopt : std::optional<QString>(storedAfter));
        QCOMPARE(test::child<QLabel>(m_page, "title")->text(), title);
    }

    void spinnerUntilTheAccountAnswers_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("slow answer") << false;
        QTest::newRow("connection lost") << true;
    }

    // Does the steps of open() by hand, because open() returns only after loading and this test
    // has to look at the page in between.
    void spinnerUntilTheAccountAnswers()
    {
        QFETCH(bool, dropped);
        m_fx->services->appPreferences().setPreferredLanguage(QStringLiteral("en"));
        m_fx->services->appPreferences().setThemeMode(QStringLiteral("dark"));
        test::ScriptedAnswer answer;
        answer.body = "{\"preferred_language\":\"es\"}";
        // Long enough that the answer is still outstanding during the checks below. The event loop
        // that would deliver it is run by loaded.wait().
        answer.delayMs = 300;
        answer.dropConnection = dropped;
        m_fx->server.on("GET", "/auth/user/", answer);

        m_page = new SettingsPage(*m_fx->services, routes().settings());
        m_stack = std::make_unique<PageStack>(m_page);
        m_stack->resize(720, 1000);
        m_stack->show();
        QSignalSpy loaded(m_page, &SettingsPage::loaded);
        // The stack is already shown at this point, which matters: isVisible() is false for any
        // child of a window that hasn't been shown, so the spinner check would fail earlier and
        // the scroll area check would prove nothing.
        QVERIFY(m_page->isLoading());
        QVERIFY(test::child<Spinner>(m_page, "loadingSpinner")->isVisible());
        QVERIFY(test::child<Spinner>(m_page, "loadingSpinner")->isSpinning());
        QVERIFY(!test::child<QScrollArea>(m_page, "settingsScroll")->isVisible());
        // Nothing is applied before the account has answered.
        QCOMPARE(m_fx->services->themePreference().value(), QStringLiteral("system"));

        // Needs no isLoading() guard as in open(), since the page was just seen loading and the
        // signal is still to come.
        QVERIFY(loaded.wait(5000));
        QVERIFY(!test::child<Spinner>(m_page, "loadingSpinner")->isVisible());
        QVERIFY(test::child<QScrollArea>(m_page, "settingsScroll")->isVisible());
        QCOMPARE(m_fx->services->themePreference().value(), QStringLiteral("dark"));
        // The stored language is en and the account's is es. A lost connection leaves en in force,
        // while an answer brings es; in both cases loading ends and the stored dark theme is
        // applied.
        QCOMPARE(m_page->language(), dropped ? QStringLiteral("en") : QStringLiteral("es"));
    }

    void answerAfterClosingIsKeptButNotShown()
    {
        test::ScriptedAnswer answer;
        answer.body = "{\"preferred_language\":\"es\"}";
        // The delay makes sure the page is gone before the answer arrives.
        answer.delayMs = 200;
        m_fx->server.on("GET", "/auth/user/", answer);
        m_fx->services->appPreferences().setThemeMode(QStringLiteral("light"));
        // Held in a local pointer and never put on a stack, so the test can delete it itself
        // without cleanup() deleting it again.
        auto *page = new SettingsPage(*m_fx->services, routes().settings());
        QVERIFY(page->isLoading());
        delete page;
        // The account's language is still stored; the interface is left alone.
        QTRY_COMPARE_WITH_TIMEOUT(m_fx->services->appPreferences().preferredLanguage(),
                                  std::optional<QString>(QStringLiteral("es")), 5000);
        // Both cells still hold their starting values. The theme shows it best: "light" is stored,
        // yet the cell stays at "system", because applying stored choices is part of a load that
        // no longer has a page.
        QCOMPARE(m_fx->services->localePreference().value(), QStringLiteral("pt-BR"));
        QCOMPARE(m_fx->services->themePreference().value(), QStringLiteral("system"));
    }

    // ---- texts -------------------------------------------------------------

    void followsTheInterfaceLanguage_data()
    {
        // Each row lists texts from different parts of the page: title, introduction, theme and
        // ear segments, farm card and the language list itself.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("intro");
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("both");
        QTest::addColumn<QString>("farms");
        QTest::addColumn<QString>("createFarm");
        QTest::addColumn<QString>("portuguese");

        QTest::newRow("pt") << QStringLiteral("pt-BR") << QStringLiteral("Configurações")
                            << QStringLiteral("Preferências e fazendas da conta neste aparelho.")
                            << QStringLiteral("Escuro") << QStringLiteral("Ambas") << QStringLiteral("Fazendas")
                            << QStringLiteral("Criar fazenda") << QStringLiteral("Português (Brasil)");
        QTest::newRow("es") << QStringLiteral("es") << QStringLiteral("Configuración")
                            << QStringLiteral("Preferencias y fincas de la cuenta en este dispositivo.")
                            << QStringLiteral("Oscuro") << QStringLiteral("Ambas") << QStringLiteral("Fincas")
                            << QStringLiteral("Crear finca") << QStringLiteral("Portugués (Brasil)");
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Settings")
                            << QStringLiteral("Preferences and farms for this account on this device.")
                            << QStringLiteral("Dark") << QStringLiteral("Both") << QStringLiteral("Farms")
                            << QStringLiteral("Create farm") << QStringLiteral("Portuguese (Brazil)");
    }

    void followsTheInterfaceLanguage()
    {
        QFETCH(QString, code);
        QFETCH(QString, title);
        QFETCH(QString, intro);
        QFETCH(QString, dark);
        QFETCH(QString, both);
        QFETCH(QString, farms);
        QFETCH(QString, createFarm);
        QFETCH(QString, portuguese);

        // Opened in another language first, so that every text has to change.
        m_fx->services->appPreferences().setPreferredLanguage(code == QLatin1String("en") ? QStringLiteral("es")
                                                                                         : QStringLiteral("en"));
        open();
        // Changes the cell directly instead of using the selector, so the texts must follow the
        // shared interface language whoever changes it, and no language is sent to the server.
        m_fx->services->localePreference().set(code);

        QCOMPARE(test::child<QLabel>(m_page, "title")->text(), title);
        QCOMPARE(test::child<QLabel>(m_page, "intro")->text(), intro);
        QCOMPARE(test::child<QAbstractButton>(m_page, "segment_dark")->text(), dark);
        QCOMPARE(test::child<QAbstractButton>(m_page, "segment_both")->text(), both);
        QCOMPARE(test::child<QLabel>(m_page, "farmsTitle")->text(), farms);
        QCOMPARE(test::child<QPushButton>(m_page, "createFarmButton")->text(), createFarm);
        // Entry 0 is Portuguese. Its label is translated like the rest, so it reads "Portugués
        // (Brasil)" in Spanish; the entry is identified by its data, not its text.
        QCOMPARE(m_page->findChild<LanguageSelector *>()->comboBox()->itemText(0), portuguese);
        // The scale card speaks Portuguese only.
        QCOMPARE(test::child<QLabel>(m_page, "scaleTitle")->text(), QStringLiteral("Balança (Tru-Test S3)"));
        QVERIFY(test::saveGrab(*m_stack, QStringLiteral("settings_page_") + code));
    }

    // ---- language ----------------------------------------------------------

    void languageChangeIsConfirmedInTheFormerLanguage_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");

        // The message column is in the language being left and the title in the one being entered.
        // For pt to en the snack bar says "Idioma salvo." under a page already titled "Settings".
        QTest::newRow("pt to en, saved") << QStringLiteral("pt-BR") << QStringLiteral("en") << 200
                                         << QStringLiteral("Idioma salvo.") << QStringLiteral("Settings");
        QTest::newRow("pt to en, server fails")
            << QStringLiteral("pt-BR") << QStringLiteral("en") << 500
            << QStringLiteral("Não foi possível salvar o idioma no servidor. Preferência local mantida.")
            << QStringLiteral("Settings");
        QTest::newRow("en to es, saved") << QStringLiteral("en") << QStringLiteral("es") << 200
                                         << QStringLiteral("Language saved.") << QStringLiteral("Configuración");
        QTest::newRow("es to pt, server fails")
            << QStringLiteral("es") << QStringLiteral("pt-BR") << 400
            << QStringLiteral("No se pudo guardar el idioma en el servidor. Preferencia local mantenida.")
            << QStringLiteral("Configurações");
        QTest::newRow("en to pt, saved") << QStringLiteral("en") << QStringLiteral("pt-BR") << 200
                                         << QStringLiteral("Language saved.") << QStringLiteral("Configurações");
    }

    void languageChangeIsConfirmedInTheFormerLanguage()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, title);

        m_fx->services->appPreferences().setPreferredLanguage(from);
        test::ScriptedAnswer patch;
        patch.status = status;
        // The successful reply names "x", a language that is neither the old nor the new one. The
        // later comparisons with the chosen language therefore also show that the page doesn't
        // adopt what this reply contains.
        patch.body = status == 200 ? QByteArray("{\"preferred_language\":\"x\"}") : QByteArray("{\"detail\":\"no\"}");
        // Holds the request open so that the intermediate state, with the field disabled and the
        // spinner showing, can be checked before the reply.
        patch.delayMs = 150;
        m_fx->server.on("PATCH", "/auth/user/", patch);
        open();
        // Makes sure the page really starts in the former language. If the account request had
        // replaced it, chooseLanguage() and the expected message would rest on the wrong start.
        QCOMPARE(m_page->language(), from);

        auto *selector = m_page->findChild<LanguageSelector *>();
        // Both spies are in place before the key press, as the saving it sets off ends in these
        // signals.
        QSignalSpy shown(m_page->snackBar(), &SnackBar::messageShown);
        QSignalSpy finished(m_page, &SettingsPage::languageSaveFinished);
        chooseLanguage(to);

        // At once: the interface changes and the choice is stored; the field
        // waits for the server behind a spinner.
        QCOMPARE(m_fx->services->localePreference().value(), to);
        QCOMPARE(m_fx->services->appPreferences().preferredLanguage(), std::optional<QString>(to));
        QCOMPARE(test::child<QLabel>(m_page, "title")->text(), title);
        QVERIFY(m_page->isSavingLanguage());
        QVERIFY(!selector->comboBox()->isEnabled());
        QVERIFY(selector->findChild<Spinner *>(QStringLiteral("languageSpinner"))->isVisible());
        QVERIFY(!selector->findChild<QLabel *>(QStringLiteral("languageGlobe"))->isVisible());

        QVERIFY(finished.wait(5000));
        QVERIFY(!m_page->isSavingLanguage());
        QVERIFY(selector->comboBox()->isEnabled());
        QVERIFY(!selector->findChild<Spinner *>(QStringLiteral("languageSpinner"))->isVisible());
        QVERIFY(selector->findChild<QLabel *>(QStringLiteral("languageGlobe"))->isVisible());
        // The message has been shown by the time languageSaveFinished arrives, and exactly once,
        // whether the server accepted or refused.
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toString(), message);
        QCOMPARE(m_page->snackBar()->currentText(), message);
        // A failure keeps the new language in force and stored.
        QCOMPARE(m_fx->services->localePreference().value(), to);
        QCOMPARE(onDisk(AppPreferences::LocaleKey).toString(), to);
        // The save has to be the most recent request, so a reload of the account after it would
        // fail the method check on the next line.
        const test::RecordedRequest sent = m_fx->server.requests().last();
        QCOMPARE(sent.method, QByteArray("PATCH"));
        // The body carries the chosen code itself, for example "pt-BR", under the same field name
        // the account answer uses.
        QCOMPARE(Json::parse(sent.body.toStdString()).at("preferred_language").get<std::string>(), to.toStdString());
    }

    // ---- theme and visual tag -----------------------------------------------

    void segmentsSetTheCellAndThePreference_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("key");

        // The value in a row must differ from the cell's default. Otherwise the click would hit
        // the segment already chosen and no change would be counted.
        QTest::newRow("dark theme") << QStringLiteral("themeChoice") << QStringLiteral("dark")
                                    << QString(AppPreferences::ThemeKey);
        QTest::newRow("light theme") << QStringLiteral("themeChoice") << QStringLiteral("light")
                                     << QString(AppPreferences::ThemeKey);
        QTest::newRow("right ear") << QStringLiteral("earChoice") << QStringLiteral("right")
                                   << QString(AppPreferences::VisualTagEarKey);
        QTest::newRow("both ears") << QStringLiteral("earChoice") << QStringLiteral("both")
                                   << QString(AppPreferences::VisualTagEarKey);
    }

    void segmentsSetTheCellAndThePreference()
    {
        QFETCH(QString, choice);
        QFETCH(QString, value);
        QFETCH(QString, key);

        const bool theme = choice == QLatin1String("themeChoice");
        // One body serves both controls: the column picks the theme cell or the ear cell, and the
        // checks below are the same for either. The reference stays valid because the fixture owns
        // the services for the whole test.
        StateCell<QString> &cell = theme ? m_fx->services->themePreference() : m_fx->services->visualTagEar();
        // Taken before opening. Nothing is stored yet, so the page must come up showing this
        // default and leave the cell as it is.
        const QString before = cell.value();
        open();
        auto *segments = m_page->findChild<SegmentedChoice *>(choice);
        QCOMPARE(segments->value(), before);
        QVERIFY(segments->segment(before)->isChecked());

        QSignalSpy changed(&cell, &StateCellBase::changed);
        QTest::mouseClick(segments->segment(value), Qt::LeftButton);
        // One click gives one change. A count of 2 would mean the page writes the cell again in
        // reaction to its own update.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(cell.value(), value);
        // The temporary byte array behind the view lives until the comparison has been evaluated,
        // which is long enough here because the view isn't kept.
        QCOMPARE(onDisk(QLatin1StringView(key.toLatin1())).toString(), value);
        QCOMPARE(theme ? m_page->theme() : m_page->visualEar(), value);
        QVERIFY(segments->segment(value)->isChecked());
        QVERIFY(!segments->segment(before)->isChecked());
    }

    void storedChoicesAreSelectedOnOpening()
    {
        // Writes only the stored preferences, not the cells. Opening the page must bring both the
        // controls and the shared cells into line with them.
        m_fx->services->appPreferences().setThemeMode(QStringLiteral("light"));
        m_fx->services->appPreferences().setVisualTagEar(QStringLiteral("both"));
        open();
        QCOMPARE(m_page->findChild<SegmentedChoice *>(QStringLiteral("themeChoice"))->value(), QStringLiteral("light"));
        QCOMPARE(m_page->findChild<SegmentedChoice *>(QStringLiteral("earChoice"))->value(), QStringLiteral("both"));
        QCOMPARE(m_fx->services->themePreference().value(), QStringLiteral("light"));
        QCOMPARE(m_fx->services->visualTagEar().value(), QStringLiteral("both"));
    }

    // ---- farms -------------------------------------------------------------

    void farmLines_data()
    {
        QTest::addColumn<QStringList>("farms"); // "name|state|code"
        QTest::addColumn<QStringList>("lines"); // empty: the "—" line

        // An empty state or code drops out together with its separator: "Boa Vista||BV-2" reads
        // "Boa Vista · BV-2", without a doubled dot.
        QTest::newRow("none") << QStringList() << QStringList();
        QTest::newRow("state and code") << QStringList{QStringLiteral("Santa Maria|MT|FSM-01")}
                                        << QStringList{QStringLiteral("Santa Maria · MT · FSM-01")};
        QTest::newRow("empty state") << QStringList{QStringLiteral("Boa Vista||BV-2")}
                                     << QStringList{QStringLiteral("Boa Vista · BV-2")};
        QTest::newRow("no code") << QStringList{QStringLiteral("Aurora|GO|")}
                                 << QStringList{QStringLiteral("Aurora · GO")};
        QTest::newRow("neither") << QStringList{QStringLiteral("Recanto||")} << QStringList{QStringLiteral("Recanto")};
        // Zebu is inserted first and gets the lower id, yet Aroeira must come first, so neither
        // insertion order nor id can decide the sequence.
        QTest::newRow("by name") << QStringList{QStringLiteral("Zebu|MS|"), QStringLiteral("Aroeira|PR|A1")}
                                 << QStringList{QStringLiteral("Aroeira · PR · A1"), QStringLiteral("Zebu · MS")};
    }

    void farmLines()
    {
        QFETCH(QStringList, farms);
        QFETCH(QStringList, lines);
        for (int i = 0; i < farms.size(); ++i)
            m_db->upsertFarm(farmFrom(farms.at(i), i));
        open();
        QCOMPARE(shownFarmLines(), lines);
        auto *none = test::child<QLabel>(m_page, "noFarms");
        // The placeholder label must exist exactly when there are no farms; with farms the lookup
        // has to give null, not a hidden label.
        QCOMPARE(none != nullptr, lines.isEmpty());
        if (none) {
            QCOMPARE(none->text(), QStringLiteral("—"));
            QVERIFY(none->isVisible());
        }
        QVERIFY(test::saveGrab(*m_stack, QStringLiteral("settings_farms_") + QString::number(farms.size())));
    }

    void farmCreatedHereIsListed()
    {
        // Answers 201 with the request's own body, so the app gets back the farm it sent,
        // including values this test can't know beforehand.
        m_fx->server.setHandler("POST", "/farms/", [](const test::RecordedRequest &request) {
            test::ScriptedAnswer answer;
            answer.status = 201;
            answer.body = request.body;
            return answer;
        });
        m_db->upsertFarm(farmFrom(QStringLiteral("Santa Maria|MT|"), 0));
        open();
        QCOMPARE(shownFarmLines(), QStringList{QStringLiteral("Santa Maria · MT")});

        QTest::mouseClick(test::child<QPushButton>(m_page, "createFarmButton"), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 2);
        auto *create = qobject_cast<CreateFarmPage *>(m_stack->top());
        QVERIFY(create);
        QVERIFY(create->findChild<QPushButton *>(QStringLiteral("backLink"))); // opened from the settings

        // Attached before the form is filled, because saving closes the form and starts the reload
        // whose end is awaited below.
        QSignalSpy reloaded(m_page, &SettingsPage::loaded);
        QSignalSpy shown(m_page->snackBar(), &SnackBar::messageShown);
        QTest::keyClicks(create->findChild<QLineEdit *>(QStringLiteral("name")), QStringLiteral("Boa Vista"));
        auto *state = create->findChild<QComboBox *>(QStringLiteral("state"));
        // Selects by the state's code rather than by position or label, so the test doesn't depend
        // on how the list is sorted or worded.
        state->setCurrentIndex(state->findData(QStringLiteral("GO")));
        QTest::keyClicks(create->findChild<QLineEdit *>(QStringLiteral("code")), QStringLiteral("BV-1"));
        QTest::mouseClick(create->findChild<QPushButton *>(QStringLiteral("createButton")), Qt::LeftButton);

        // Waits on the settings page, not the form: its loaded signal comes after the form has
        // closed and the list has been read again.
        QVERIFY(reloaded.wait(5000));
        QCOMPARE(m_stack->depth(), 1);
        QCOMPARE(m_stack->top(), m_page);
        // The extra parentheses are needed because the preprocessor would take the comma between
        // the two strings for a separator of macro arguments. The new farm sorts before the older
        // one by name.
        QCOMPARE(shownFarmLines(), (QStringList{QStringLiteral("Boa Vista · GO · BV-1"), QStringLiteral("Santa Maria · MT")}));
        QCOMPARE(m_fx->server.count("POST", "/farms/"), 1);
        // One request for the opening and one for the reload after the return.
        QCOMPARE(m_fx->server.count("GET", "/auth/user/"), 2);
        // The message may come slightly after the loaded signal, so the check keeps the event loop
        // running until it has arrived.
        QTRY_VERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().first().toString(), QStringLiteral("Fazenda «Boa Vista» criada."));
    }

    void leavingCreateFarmReloads()
    {
        open();
        QTest::mouseClick(test::child<QPushButton>(m_page, "createFarmButton"), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 2);
        // A farm that arrived meanwhile (a sync, say) shows after the return.
        m_db->upsertFarm(farmFrom(QStringLiteral("Nova|BA|"), 7));
        // Attached after the insert and before the click, so it sees only the reload that the
        // return sets off.
        QSignalSpy reloaded(m_page, &SettingsPage::loaded);
        QTest::mouseClick(m_stack->top()->findChild<QPushButton *>(QStringLiteral("backLink")), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 1);
        // Loading must already be under way when the click returns. It also guarantees that the
        // wait below has a signal to wait for.
        QVERIFY(m_page->isLoading());
        QVERIFY(reloaded.wait(5000));
        QCOMPARE(shownFarmLines(), QStringList{QStringLiteral("Nova · BA")});
        // The return reloads even though no farm was created through the form, so the account is
        // asked a second time.
        QCOMPARE(m_fx->server.count("GET", "/auth/user/"), 2);
    }

    void backButtonClosesThePage()
    {
        open();
        // The page only asks to be closed; the test counts the request and leaves m_stack to
        // delete the page in cleanup().
        QSignalSpy closing(m_page, &SettingsPage::closeRequested);
        QTest::mouseClick(test::child<QToolButton>(m_page, "backButton"), Qt::LeftButton);
        QCOMPARE(closing.count(), 1);
    }

    // ---- scale -------------------------------------------------------------

    void storedMinimumIsShown_data()
    {
        QTest::addColumn<double>("stored"); // negative: nothing stored
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("subtitle");

        QTest::newRow("15") << 15.0 << QStringLiteral("15") << QStringLiteral("Ignora pesos estáveis abaixo de 15 kg");
        // With no stored threshold the page falls back to 15 kg, so this row expects the same
        // texts as the stored 15.
        QTest::newRow("nothing stored") << -1.0 << QStringLiteral("15")
                                        << QStringLiteral("Ignora pesos estáveis abaixo de 15 kg");
        QTest::newRow("one decimal") << 12.5 << QStringLiteral("12.5")
                                     << QStringLiteral("Ignora pesos estáveis abaixo de 12.5 kg");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0") << QStringLiteral("Ignora pesos estáveis abaixo de 0 kg");
        // A whole number is shown without decimals but keeps its own zeros: 120.0 becomes "120",
        // while 12.5 keeps its decimal point.
        QTest::newRow("whole above 100") << 120.0 << QStringLiteral("120")
                                         << QStringLiteral("Ignora pesos estáveis abaixo de 120 kg");
    }

    void storedMinimumIsShown()
    {
        QFETCH(double, stored);
        QFETCH(QString, field);
        QFETCH(QString, subtitle);
        // Zero is a valid threshold and has to be stored, so the test is for negative values, not
        // for zero.
        if (stored >= 0)
            m_fx->services->scalePreferences().setMinAutoFillKg(stored);
        open();
        QCOMPARE(test::child<QLineEdit>(m_page, "minKgField")->text(), field);
        QCOMPARE(test::child<QLabel>(m_page, "minFilterSubtitle")->text(), subtitle);
        QVERIFY(test::child<QLineEdit>(m_page, "minKgField")->isVisible());
        QCOMPARE(test::child<QLabel>(m_page, "minKgCaption")->text(), QStringLiteral("Limiar mínimo (kg)"));
    }

    void minimumWeightIsSaved_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byEnter"); // Enter in the field rather than "Salvar"
        QTest::addColumn<double>("stored"); // negative: refused, the former 20 stays
        QTest::addColumn<QString>("message");

        // A comma is accepted as the decimal sign, but messages use a point: "12,5" is stored as
        // 12.5 and reported as "12.5 kg".
        QTest::newRow("comma decimal") << QStringLiteral("12,5") << false << 12.5
                                       << QStringLiteral("Limiar residual: 12.5 kg.");
        QTest::newRow("zero") << QStringLiteral("0") << true << 0.0
                              << QStringLiteral("Limiar 0 kg (qualquer peso estável preenche).");
        QTest::newRow("whole with decimals typed") << QStringLiteral("30,0") << false << 30.0
                                                   << QStringLiteral("Limiar residual: 30 kg.");
        // The upper limit is 500, so 500.1 is the nearest refusal with one decimal.
        QTest::newRow("just above") << QStringLiteral("500,1") << false << -1.0 << kInvalid;
        QTest::newRow("not a number") << QStringLiteral("abc") << false << -1.0 << kInvalid;
        QTest::newRow("nan by Enter") << QStringLiteral("nan") << true << -1.0 << kInvalid;
    }

    void minimumWeightIsSaved()
    {
        QFETCH(QString, typed);
        QFETCH(bool, byEnter);
        QFETCH(double, stored);
        QFETCH(QString, message);

        // 20 is neither the default 15 nor a value from the table. A refused entry can thus be
        // told from one that reset the threshold or stored something else.
        m_fx->services->scalePreferences().setMinAutoFillKg(20);
        open();
        auto *field = test::child<QLineEdit>(m_page, "minKgField");
        // The field opens with "20" in it, and typing without clearing would add to that text.
        field->clear();
        QTest::keyClicks(field, typed);
        QSignalSpy shown(m_page->snackBar(), &SnackBar::messageShown);
        if (byEnter)
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseClick(test::child<QPushButton>(m_page, "saveMinKgButton"), Qt::LeftButton);

        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toString(), message);
        const bool accepted = stored >= 0;
        const double expected = accepted ? stored : 20.0;
        bool ok = false;
        // The ok flag matters in the row that expects 0: a missing or unreadable value also
        // converts to 0.0, and only the flag tells the two apart.
        QCOMPARE(onDisk(ScalePreferences::MinAutoFillKgKey).toDouble(&ok), expected);
        QVERIFY(ok);
        // The subtitle follows the value in force, not the text typed. After "abc" it still says
        // 20 kg, after "12,5" it says 12.5 kg.
        QCOMPARE(test::child<QLabel>(m_page, "minFilterSubtitle")->text(),
                 QStringLiteral("Ignora pesos estáveis abaixo de ") + SettingsPage::formatKg(expected)
                     + QStringLiteral(" kg"));
        QCOMPARE(field->text(), typed); // the field keeps what was typed
    }

    void filterOffHidesTheFieldAtOnce()
    {
        m_fx->services->scalePreferences().setMinAutoFillKg(20);
        open();
        auto *field = test::child<QLineEdit>(m_page, "minKgField");
        auto *save = test::child<QPushButton>(m_page, "saveMinKgButton");
        auto *filter = test::child<QCheckBox>(m_page, "minFilterSwitch");
        QVERIFY(filter->isChecked());
        QVERIFY(field->isVisible());
        QVERIFY(save->isVisible());

        // The effect is checked right after the click, without a wait: the switch acts and is
        // stored at once, with no use of the save button.
        QTest::mouseClick(filter, Qt::LeftButton);
        QVERIFY(!filter->isChecked());
        QVERIFY(!field->isVisible());
        QVERIFY(!save->isVisible());
        QCOMPARE(test::child<QLabel>(m_page, "minFilterSubtitle")->text(),
                 QStringLiteral("Desligado — qualquer peso estável pode preencher o campo"));
        QCOMPARE(onDisk(ScalePreferences::MinAutoFillEnabledKey).toString(), QStringLiteral("false"));
        // Turning the filter off leaves the threshold stored, which is how the field can show 20
        // again when the filter is turned back on below.
        QCOMPARE(onDisk(ScalePreferences::MinAutoFillKgKey).toDouble(), 20.0);

        QTest::mouseClick(filter, Qt::LeftButton);
        QVERIFY(field->isVisible());
        QCOMPARE(field->text(), QStringLiteral("20"));
        QCOMPARE(test::child<QLabel>(m_page, "minFilterSubtitle")->text(), QStringLiteral("Ignora pesos estáveis abaixo de 20 kg"));
        QCOMPARE(onDisk(ScalePreferences::MinAutoFillEnabledKey).toString(), QStringLiteral("true"));
    }

    void switchesStoreTheirSetting_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("auto fill") << QStringLiteral("autoFillSwitch") << QString(ScalePreferences::AutoFillStableKey);
        QTest::newRow("minimum filter") << QStringLiteral("minFilterSwitch")
                                        << QString(ScalePreferences::MinAutoFillEnabledKey);
        QTest::newRow("auto connect") << QStringLiteral("autoConnectSwitch")
                                      << QString(ScalePreferences::AutoConnectKey);
    }

    void switchesStoreTheirSetting()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        // A QLatin1StringView doesn't own its characters. The view is used through the whole test,
        // so the bytes need a named variable that lives as long.
        const QByteArray latin = key.toLatin1();
        const QLatin1StringView storeKey(latin);
        open();
        auto *toggle = m_page->findChild<QCheckBox *>(name);
        QVERIFY(toggle->isChecked()); // every scale switch is on by default
        // The switch is on although its key is absent: opening the page shows the default without
        // writing it.
        QVERIFY(!onDisk(storeKey).isValid());

        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(onDisk(storeKey).toString(), QStringLiteral("false"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        // Turning the switch back on writes "true" rather than removing the key, so returning to
        // the default is stored as a choice.
        QCOMPARE(onDisk(storeKey).toString(), QStringLiteral("true"));
    }

    void storedSwitchesAreShown()
    {
        ScalePreferences &scale = m_fx->services->scalePreferences();
        // Mixed values are stored, two off and one on, so a page that gave all switches the same
        // state would fail.
        scale.setAutoFillStable(false);
        scale.setMinAutoFillEnabled(false);
        scale.setAutoConnect(true);
        open();
        QVERIFY(!test::child<QCheckBox>(m_page, "autoFillSwitch")->isChecked());
        QVERIFY(!test::child<QCheckBox>(m_page, "minFilterSwitch")->isChecked());
        QVERIFY(test::child<QCheckBox>(m_page, "autoConnectSwitch")->isChecked());
        // The threshold field must be hidden from the start when the filter is stored as off, not
        // only after a click on the switch.
        QVERIFY(!test::child<QLineEdit>(m_page, "minKgField")->isVisible());
    }

    // ---- the segmented control ---------------------------------------------

    void segmentColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void segmentColours()
    {
        QFETCH(bool, dark);
        // Applied before the control is built, so this covers the colours at creation;
        // segmentsFollowAThemeChange covers a switch while it is on screen.
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        const ThemePalette palette = BoviraTheme::palette(dark ? Brightness::Dark : Brightness::Light);
        SegmentedChoice choice;
        choice.addSegment(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("dark_mode"));
        choice.addSegment(QStringLiteral("b"), QStringLiteral("B"));
        choice.addSegment(QStringLiteral("c"), QStringLiteral("C"));
        choice.setValue(QStringLiteral("b"));
        choice.resize(360, 48);
        choice.show();
        // The colours are read from rendered buttons, so the window has to be up, with its layout
        // and styling done, before the first grab.
        QVERIFY(QTest::qWaitForWindowExposed(&choice));

        // The chosen segment has the same fill in both themes; only the others take their colour
        // from the palette of the current one.
        QCOMPARE(backgroundOf(choice.segment(QStringLiteral("b"))), BoviraTheme::kPrimary);
        QCOMPARE(backgroundOf(choice.segment(QStringLiteral("a"))), palette.surface2);
        QCOMPARE(backgroundOf(choice.segment(QStringLiteral("c"))), palette.surface2);
        QCOMPARE(choice.segment(QStringLiteral("a"))->objectName(), QStringLiteral("segment_a"));

        // A user's choice moves the fill.
        QTest::mouseClick(choice.segment(QStringLiteral("c")), Qt::LeftButton);
        QCOMPARE(backgroundOf(choice.segment(QStringLiteral("c"))), BoviraTheme::kPrimary);
        QCOMPARE(backgroundOf(choice.segment(QStringLiteral("b"))), palette.surface2);
    }

    void segmentsFollowAThemeChange()
    {
        SegmentedChoice choice;
        choice.addSegment(QStringLiteral("a"), QStringLiteral("A"));
        choice.addSegment(QStringLiteral("b"), QStringLiteral("B"));
        choice.setValue(QStringLiteral("a"));
        choice.resize(240, 48);
        choice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&choice));
        // Establishes the light colour first. Without it, a control that was dark from the
        // beginning would pass the check after the switch.
        QCOMPARE(backgroundOf(choice.segment(QStringLiteral("b"))), BoviraTheme::palette(Brightness::Light).surface2);
        BoviraTheme::apply(*qApp, Brightness::Dark);
        // Restyling may need a pass through the event loop, so the grab is repeated until the
        // colour matches or the time runs out.
        QTRY_COMPARE(backgroundOf(choice.segment(QStringLiteral("b"))), BoviraTheme::palette(Brightness::Dark).surface2);
        QCOMPARE(backgroundOf(choice.segment(QStringLiteral("a"))), BoviraTheme::kPrimary);
    }

    void segmentChoiceSignals_data()
    {
        QTest::addColumn<QString>("start"); // set without a signal
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QStringList>("announced");

        // A signal is expected only when a click changes the value: a to b announces "b", while a
        // click on the chosen a announces nothing.
        QTest::newRow("another segment") << QStringLiteral("a") << QStringLiteral("b") << QStringList{"b"};
        QTest::newRow("the chosen one again") << QStringLiteral("a") << QStringLiteral("a") << QStringList();
        // "zzz" belongs to no segment, so the control starts with nothing checked and the first
        // click counts as a change.
        QTest::newRow("from none") << QStringLiteral("zzz") << QStringLiteral("c") << QStringList{"c"};
    }

    void segmentChoiceSignals()
    {
        QFETCH(QString, start);
        QFETCH(QString, clicked);
        QFETCH(QStringList, announced);

        SegmentedChoice choice;
        // Connected before setValue(), so a signal sent by the assignment would be counted. It
        // must send none, otherwise code that mirrors a stored value into the control would look
        // like a user's choice.
        QSignalSpy chosen(&choice, &SegmentedChoice::valueChosen);
        for (const char *value : {"a", "b", "c"})
            choice.addSegment(QLatin1String(value), QLatin1String(value).toString().toUpper());
        choice.setValue(start);
        QCOMPARE(chosen.count(), 0);
        // An unknown value is kept and returned by value(), but no segment is checked for it;
        // known turns the loop's expectation to false throughout.
        const bool known = choice.values().contains(start);
        QCOMPARE(choice.value(), start);
        for (const QString &value : choice.values())
            QCOMPARE(choice.segment(value)->isChecked(), known && value == start);

        choice.show();
        QTest::mouseClick(choice.segment(clicked), Qt::LeftButton);
        QStringList heard;
        // as_const keeps the range loop from detaching, and so copying, the spy's list.
        for (const QList<QVariant> &arguments : std::as_const(chosen))
            heard << arguments.first().toString();
        QCOMPARE(heard, announced);
        QCOMPARE(choice.value(), clicked);
        QVERIFY(choice.segment(clicked)->isChecked());

        // Renames by value: the label changes, while the value the segment is looked up by stays
        // the same, as the next lookup shows.
        choice.setSegmentLabel(clicked, QStringLiteral("Renamed"));
        QCOMPARE(choice.segment(clicked)->text(), QStringLiteral("Renamed"));
    }
};

// Creates the QApplication the widgets need and runs the slots of the class. The moc output is
// included after it because a Q_OBJECT class defined in a source file needs its generated code in
// the same translation unit.
QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
