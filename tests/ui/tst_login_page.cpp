/*
 * Drives the login page with simulated mouse and keyboard input against a local scripted server,
 * then checks the page's state, the requests that reached the server and what was stored. Each
 * test first scripts the server's answer for a route, then fills in the form and presses a button,
 * and waits for the page's signal that the request has ended. A new fixture, page and page stack
 * are built before each test or data row, so nothing typed or scripted carries over. The stack has
 * to be destroyed before the fixture, because the page works on the fixture's services.
 */
#include "config/bovira_theme.h"
#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "data/settings/app_preferences.h"
#include "support/find_child.h"
#include "support/app_fixture.h"
#include "support/grab.h"
#include "ui/forgot_password_page.h"
#include "ui/login_page.h"
#include "ui/page_routes.h"
#include "ui/register_page.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/spinner.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace std::chrono_literals;

// Qt Test runs the private slots as tests and pairs a slot with its "_data" slot by name, one run
// per row. A renamed test must therefore take its table along, or it runs without its rows.
class TestLoginPage : public QObject
{
    Q_OBJECT

private:
    // Declared before the stack, so that even without cleanup() the members' reverse destruction
    // order would take the page down before the services it uses.
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<PageStack> m_stack;
    // Not owned here: the stack destroys the page, after which this pointer dangles until init()
    // sets it again.
    LoginPage *m_page = nullptr;
    // Counts the calls of the callback given to the login route, so a test can tell one sign-in
    // from none and from a double one.
    int m_loggedIn = 0;


    // Clears the field and then sends real key events, so the page's own reactions to typing run.
    // An empty text simply leaves the field cleared.
    void type(const char *field, const QString &text)
    {
        test::child<QLineEdit>(m_stack, field)->clear();
        QTest::keyClicks(test::child<QLineEdit>(m_stack, field), text);
    }

    // Presses a button of the page and waits for its request to end.
    void pressAndWait(const char *button)
    {
        // The spy has to exist before the click, because some presses end within the click itself,
        // for example when the page refuses without sending anything.
        QSignalSpy finished(m_page, &LoginPage::requestFinished);
        QTest::mouseClick(test::child<QPushButton>(m_stack, button), Qt::LeftButton);
        // wait() looks only for a further signal, so one already recorded must be tested first, or
        // a press that ended at once would cost the full 5 seconds and fail. QVERIFY leaves only
        // this helper on failure; the calling test runs on.
        QVERIFY(!finished.isEmpty() || finished.wait(5000));
    }

    // Returns the text only while the label is visible, so a stale message in a hidden label
    // counts as no error.
    QString errorLine() const
    {
        auto *error = test::child<QLabel>(m_stack, "error");
        return error->isVisible() ? error->text() : QString();
    }

    // The "code" value in this 403 is what makes the page offer to resend the confirmation.
    // Scripting the route again later replaces this answer.
    void replyNotVerified()
    {
        m_fx->server.onJson("POST", "/auth/token/", 403,
                            R"({"detail":"Confirme seu e-mail.","code":"email_not_verified"})");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The theme belongs to the application, so it is applied once for all tests and not per
        // page.
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    // Runs before each test and also before each data row, so every row starts with an empty form.
    void init()
    {
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_loggedIn = 0;
        // As the root gives it: the other pages go on the page's stack.
        const PageRoutes routes(*m_fx->services, [this] { return m_stack.get(); });
        // The route gets the stack through a function because the stack does not exist yet here:
        // it is built around this page two statements later. The lambda reads m_stack only when
        // another page is to be opened.
        m_page = new LoginPage(*m_fx->services, routes.login([this] { ++m_loggedIn; }, {}));
        // The resend count-down advances by one per tick, so a tick of 5 ms lets it run out in a
        // fraction of its real time. Tests that must observe it set their own tick.
        m_page->setTick(5ms);
        m_stack = std::make_unique<PageStack>(m_page);
        m_stack->resize(500, 900);
        m_stack->show();
    }

    void cleanup()
    {
        // The page holds references into the fixture's services, so the stack goes first. A test
        // that has already reset the stack is fine, as resetting an empty pointer does nothing.
        m_stack.reset();
        m_fx.reset();
    }

    // The identifier is trimmed before it is sent, stored and used as the database key: "  ana "
    // becomes "ana". The password goes out as typed, with its inner blank.
    void signInOpensTheUsersDatabase()
    {
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A1","refresh":"R1"})");
        type("identifier", QStringLiteral("  ana "));
        type("password", QStringLiteral("segredo 1"));
        QVERIFY(test::child<QLineEdit>(m_stack, "password")->echoMode() == QLineEdit::Password);
        pressAndWait("signInButton");
        QCOMPARE(m_loggedIn, 1);
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"username":"ana","password":"segredo 1"})"));
        QCOMPARE(m_fx->secure->values.value(TokenStore::kUsernameKey), QStringLiteral("ana"));
        // The open database is global state of LocalDatabase, not of the page, so its key is
        // checked to show that it was opened for this very user.
        QCOMPARE(db::LocalDatabase::currentUserKey(), QStringLiteral("ana"));
        QVERIFY(db::LocalDatabase::isOpen());
    }

    void failuresEndInTheErrorLine_data()
    {
        // Each row pairs a server answer with the line to show. The 401 row's own detail is
        // replaced by the page's wording, the 403 row is chosen by its code, and the 500 row shows
        // the server's detail as it came.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("resendOffered");
        QTest::newRow("wrong password") << 401 << QByteArray(R"({"detail":"No active account"})")
                                        << "Usuário ou senha incorretos." << false;
        QTest::newRow("not confirmed") << 403 << QByteArray(R"({"code":"email_not_verified"})")
                                       << "Confirme seu e-mail antes de entrar. Abra o link que enviamos (ou reenvie "
                                          "abaixo) e depois tente de novo."
                                       << true;
        QTest::newRow("too many") << 429 << QByteArray("{}")
                                  << "Muitas tentativas de login. Aguarde um pouco ou troque de rede e tente de novo."
                                  << false;
        QTest::newRow("markup stays text") << 500 << QByteArray(R"({"detail":"<b>Falhou</b>"})") << "<b>Falhou</b>"
                                           << false;
    }

    // One body for all rows: whatever the failure, the login callback stays uncalled and the form
    // becomes usable again.
    void failuresEndInTheErrorLine()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(bool, resendOffered);
        m_fx->server.onJson("POST", "/auth/token/", status, body);
        type("identifier", QStringLiteral("ana"));
        type("password", QStringLiteral("x"));
        pressAndWait("signInButton");
        QCOMPARE(m_loggedIn, 0);
        QCOMPARE(errorLine(), error);
        // Plain text keeps Qt from detecting markup in a server's detail, so "<b>Falhou</b>" is
        // shown with its tags and not in bold.
        QCOMPARE(test::child<QLabel>(m_stack, "error")->textFormat(), Qt::PlainText);
        auto *resend = test::child<ActionButton>(m_stack, "resendButton");
        QCOMPARE(resend->isVisible(), resendOffered);
        // Offered, it shows its envelope before the label.
        if (resendOffered)
            QVERIFY(!resend->icon().isNull());
        // Busy state disables these fields, so this proves that a failure ends it as well as a
        // success.
        QVERIFY(test::child<QLineEdit>(m_stack, "identifier")->isEnabled());
        QVERIFY(test::child<ActionButton>(m_stack, "signInButton")->isEnabled());
    }

    // Nothing is typed, and the page still posts once: judging empty fields is left to the server.
    // A 400 gives the same line as a 401.
    void emptyFieldsStillReachTheServer()
    {
        m_fx->server.onJson("POST", "/auth/token/", 400, R"({"non_field_errors":["Campos obrigatórios."]})");
        pressAndWait("signInButton");
        QCOMPARE(m_fx->server.count("POST", "/auth/token/"), 1);
        QCOMPARE(errorLine(), QStringLiteral("Usuário ou senha incorretos."));
    }

    void noServerMeansNoConnection()
    {
        // With the listener closed there is no HTTP status at all, which the page has to tell
        // apart from an error answer.
        m_fx->server.close();
        type("identifier", QStringLiteral("ana"));
        pressAndWait("signInButton");
        QCOMPARE(errorLine(), QStringLiteral("Sem conexão com o servidor. Verifique a internet."));
    }

    void busyDisablesTheForm()
    {
        test::ScriptedAnswer slow;
        slow.status = 401;
        slow.body = "{}";
        // The delay keeps the request open long enough for the checks below to see the busy state
        // before the answer arrives.
        slow.delayMs = 300;
        m_fx->server.on("POST", "/auth/token/", slow);
        QSignalSpy finished(m_page, &LoginPage::requestFinished);
        QTest::mouseClick(test::child<QPushButton>(m_stack, "signInButton"), Qt::LeftButton);
        // Checked straight after the click, without running the event loop, so the page has to
        // turn busy within the click handler itself.
        QVERIFY(m_page->isBusy());
        // The loop passes the widget's name to QVERIFY2, so a failure says which control was left
        // enabled.
        for (const char *name : {"identifier", "password", "language", "forgotLink", "registerLink", "signInButton"})
            QVERIFY2(!test::child<QWidget>(m_stack, name)->isEnabled(), name);
        QVERIFY(test::child<ActionButton>(m_stack, "signInButton")->spinner()->isVisible());
        // Enter in the password field does not start a second sign-in.
        QTest::keyClick(test::child<QLineEdit>(m_stack, "password"), Qt::Key_Return);
        QVERIFY(finished.wait(5000));
        // Counted only after the first request has ended, so a second one started by the Enter key
        // would have shown up here.
        QCOMPARE(m_fx->server.count("POST", "/auth/token/"), 1);
        QVERIFY(!m_page->isBusy());
    }

    // A blank identifier has to count as empty: the three spaces must be refused just as no text
    // is.
    void resendNeedsAnIdentifier_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("   ");
    }

    void resendNeedsAnIdentifier()
    {
        QFETCH(QString, identifier);
        // The resend button appears only after a sign-in refused with this code, so each resend
        // test signs in first.
        replyNotVerified();
        type("identifier", identifier);
        pressAndWait("signInButton");
        type("identifier", identifier);
        // No request is made here, yet requestFinished still has to come: the page reports a local
        // refusal through the same signal, which is what lets this helper return.
        pressAndWait("resendButton");
        QCOMPARE(errorLine(), QStringLiteral("Informe o e-mail ou usuário no campo acima."));
        QCOMPARE(m_fx->server.count("POST", "/auth/resend-confirmation/"), 0);
    }

    void resendSendsEmailOrUsername_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("e-mail") << QStringLiteral(" ana@x.com ") << QByteArray(R"({"email":"ana@x.com"})");
        QTest::newRow("user name") << QStringLiteral("ana") << QByteArray(R"({"username":"ana"})");
    }

    void resendSendsEmailOrUsername()
    {
        QFETCH(QString, identifier);
        QFETCH(QByteArray, body);
        replyNotVerified();
        m_fx->server.onJson("POST", "/auth/resend-confirmation/", 200, "{}");
        type("identifier", identifier);
        pressAndWait("signInButton");
        pressAndWait("resendButton");
        // The sign-in was recorded first, so the last request is the resend.
        QCOMPARE(m_fx->server.requests().last().body, body);
    }

    void resendThenCoolDown()
    {
        replyNotVerified();
        m_fx->server.onJson("POST", "/auth/resend-confirmation/", 200, R"({"detail":"Enviado de novo."})");
        // Slower than init()'s tick, so that the count-down is still running when the checks below
        // look at it. At 20 ms the 5 second limit further down leaves room for 250 ticks.
        m_page->setTick(20ms);
        type("identifier", QStringLiteral("ana"));
        pressAndWait("signInButton");
        auto *resend = test::child<ActionButton>(m_stack, "resendButton");
        QCOMPARE(resend->text(), QStringLiteral("Reenviar e-mail de confirmação"));
        pressAndWait("resendButton");
        QCOMPARE(test::child<QLabel>(m_stack, "info")->text(), QStringLiteral("Enviado de novo."));
        QVERIFY(resend->isVisible());
        QVERIFY(!resend->isEnabled());
        // A range and not the exact start value, because ticks may already have passed while the
        // helper waited for the answer.
        QVERIFY(m_page->cooldown() > 0 && m_page->cooldown() <= LoginPage::kResendCooldownSeconds);
        QVERIFY(resend->text().startsWith(QStringLiteral("Reenviar e-mail (")));
        // Runs the event loop while it polls, which is what lets the count-down's ticks arrive.
        QTRY_COMPARE_WITH_TIMEOUT(m_page->cooldown(), 0, 5000);
        QCOMPARE(resend->text(), QStringLiteral("Reenviar e-mail de confirmação"));
        QVERIFY(resend->isEnabled());

        // A new sign-in hides the offer until the server asks again.
        m_fx->server.onJson("POST", "/auth/token/", 401, "{}");
        pressAndWait("signInButton");
        QVERIFY(!resend->isVisible());
        replyNotVerified();
        pressAndWait("signInButton");
        QVERIFY(resend->isVisible());
    }

    void resendRateLimitedShowsTheServersWait()
    {
        replyNotVerified();
        // The fractional wait of 42.4 is shown as whole seconds, "42s". The server's wait is only
        // reported: no count-down starts, so the button stays enabled for another try.
        m_fx->server.onJson("POST", "/auth/resend-confirmation/", 429, R"({"wait_seconds":42.4})");
        type("identifier", QStringLiteral("ana"));
        pressAndWait("signInButton");
        pressAndWait("resendButton");
        QCOMPARE(errorLine(), QStringLiteral("Aguarde antes de reenviar. Aguarde 42s."));
        QCOMPARE(m_page->cooldown(), 0);
        QVERIFY(test::child<ActionButton>(m_stack, "resendButton")->isEnabled());
    }

    void leavingDuringTheCoolDownStopsIt()
    {
        replyNotVerified();
        m_fx->server.onJson("POST", "/auth/resend-confirmation/", 200, "{}");
        // With a tick of 1 ms, ticks are due almost at once while the page is being destroyed.
        m_page->setTick(1ms);
        type("identifier", QStringLiteral("ana"));
        pressAndWait("signInButton");
        pressAndWait("resendButton");
        QVERIFY(m_page->cooldown() > 0);
        // QPointer turns null when the button is deleted, which proves that the stack really
        // destroyed the page and did not only hide it.
        QPointer<ActionButton> resend = test::child<ActionButton>(m_stack, "resendButton");
        m_stack.reset(); // the page goes away with its count-down
        QVERIFY(resend.isNull());
        // Queued ticks of the count-down find nothing to count.
        QCoreApplication::processEvents();
    }

    void languageSwitchesAtOnce()
    {
        replyNotVerified();
        type("identifier", QStringLiteral("ana"));
        pressAndWait("signInButton");
        auto *language = test::child<QComboBox>(m_stack, "language");
        QCOMPARE(language->currentData().toString(), QStringLiteral("pt-BR"));
        QCOMPARE(test::child<QPushButton>(m_stack, "signInButton")->text(), QStringLiteral("Entrar"));
        language->setFocus();
        // Changing the index in code does not emit activated(), which Qt sends only for a choice
        // made by the user. The test therefore emits it by hand after setting the index.
        language->setCurrentIndex(language->findData(QStringLiteral("en")));
        Q_EMIT language->activated(language->currentIndex());
        // The choice must reach both the running preference and the stored setting; the first
        // alone would be lost at the next start.
        QCOMPARE(m_fx->services->localePreference().value(), QStringLiteral("en"));
        QCOMPARE(AppPreferences(*m_fx->settings).preferredLanguage(), std::optional<QString>(QStringLiteral("en")));
        QCOMPARE(test::child<QPushButton>(m_stack, "signInButton")->text(), QStringLiteral("Sign in"));
        QCOMPARE(test::child<QPushButton>(m_stack, "forgotLink")->text(), QStringLiteral("Forgot password"));
        QCOMPARE(language->itemText(0), QStringLiteral("Portuguese (Brazil)"));
        // The account's own messages stay Portuguese, and the typed text stays.
        QCOMPARE(test::child<ActionButton>(m_stack, "resendButton")->text(), QStringLiteral("Reenviar e-mail de confirmação"));
        QCOMPARE(test::child<QLineEdit>(m_stack, "identifier")->text(), QStringLiteral("ana"));
        QVERIFY(errorLine().startsWith(QStringLiteral("Confirme seu e-mail")));
    }

    // The two lists run in parallel: focus.at(i) names the widget that must hold the focus after
    // key i. They need the same length, since the loop runs over the keys.
    void keyboardMovesThroughTheForm_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("focus");
        QTest::newRow("Tab") << QList<int>{Qt::Key_Tab, Qt::Key_Tab}
                             << QStringList{"password", "signInButton"};
        QTest::newRow("Shift+Tab back") << QList<int>{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}
                                        << QStringList{"password", "signInButton", "password", "identifier"};
        QTest::newRow("Shift+Tab to the language") << QList<int>{Qt::Key_Backtab} << QStringList{"language"};
        // No stop in between that the user cannot see.
        QTest::newRow("Tab all the way round")
            << QList<int>{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab}
            << QStringList{"password", "signInButton", "forgotLink", "registerLink", "language", "identifier"};
        QTest::newRow("Enter in the identifier") << QList<int>{Qt::Key_Return} << QStringList{"password"};
    }

    void keyboardMovesThroughTheForm()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, focus);
        // Without an active window QApplication::focusWidget() is null, so the keyboard tests
        // activate the stack and wait for it first.
        m_stack->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_stack.get()));
        // The page opens ready for the user name.
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("identifier"));
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // Each key goes to the widget that has the focus now, so every step starts from where
            // the previous one led, as for a user.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(keys.at(i)));
            QVERIFY(QApplication::focusWidget());
            QCOMPARE(QApplication::focusWidget()->objectName(), focus.at(i));
        }
        // Enter in the identifier only moves on to the password; it must not send a half-filled
        // form.
        QCOMPARE(m_fx->server.count("POST", "/auth/token/"), 0);
    }

    void typingAndEnterSignIn()
    {
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A1","refresh":"R1"})");
        m_stack->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_stack.get()));
        // No field is named in this test: the text lands in the right places only if the page
        // opens on the identifier and Enter moves to the password.
        QSignalSpy finished(m_page, &LoginPage::requestFinished);
        // Straight from the keyboard, without touching the mouse.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ana"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("segredo1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!finished.isEmpty() || finished.wait(5000));
        QCOMPARE(m_loggedIn, 1);
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"username":"ana","password":"segredo1"})"));
    }

    // After a refused password the keyboard is back in the password, its
    // text selected: typing replaces it and Enter sends again.
    void wrongPasswordGivesTheFocusBack()
    {
        m_fx->server.onJson("POST", "/auth/token/", 401, R"({"detail":"No active account"})");
        m_stack->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_stack.get()));
        QSignalSpy finished(m_page, &LoginPage::requestFinished);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ana"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("errada"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The same spy serves both attempts and is not cleared, so it must reach 1 here and 2
        // after the second attempt.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(errorLine(), QStringLiteral("Usuário ou senha incorretos."));
        auto *password = test::child<QLineEdit>(m_stack, "password");
        QCOMPARE(QApplication::focusWidget(), password);
        QCOMPARE(password->selectedText(), QStringLiteral("errada"));

        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A1","refresh":"R1"})");
        // Typed without clearing the field: the selection left by the page is replaced. Without it
        // the body below would carry "erradasegredo1".
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("segredo1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 5000);
        QCOMPARE(m_loggedIn, 1);
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"username":"ana","password":"segredo1"})"));
    }

    void footerShowsTheServer()
    {
        QCOMPARE(test::child<QLabel>(m_stack, "footer")->text(), QStringLiteral("API: ") + m_fx->server.baseUrl().toString());
        QVERIFY(m_fx->server.baseUrl().toString().endsWith(QStringLiteral("/api/v1")));
    }

    void linksOpenTheOtherPages()
    {
        m_fx->server.onJson("GET", "/auth/public-config/", 200, "{}");
        QTest::mouseClick(test::child<QPushButton>(m_stack, "forgotLink"), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 2);
        QVERIFY(qobject_cast<ForgotPasswordPage *>(m_stack->top()));
        // The link is looked up in the top page and not in the whole stack, because the pages
        // underneath stay alive and are searched too.
        QTest::mouseClick(m_stack->top()->findChild<QPushButton *>(QStringLiteral("backLink")), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 1);

        QTest::mouseClick(test::child<QPushButton>(m_stack, "registerLink"), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 2);
        auto *registerPage = qobject_cast<RegisterPage *>(m_stack->top());
        QVERIFY(registerPage);
        QTest::mouseClick(registerPage->findChild<QPushButton *>(QStringLiteral("signInLink")), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 1);
        // Going back uncovers the same login page object, not a new one, so what the user had
        // typed there can survive.
        QCOMPARE(m_stack->top(), m_page);
        QCOMPARE(m_loggedIn, 0);
        QVERIFY(test::saveGrab(*m_stack, QStringLiteral("login_page")));
    }
};

// Supplies main() with a QApplication and one run of the class. The .moc file is included below
// because a class with Q_OBJECT is declared in a source file.
QTEST_MAIN(TestLoginPage)
#include "tst_login_page.moc"
