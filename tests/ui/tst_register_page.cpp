/*
 * Drives the account registration page with key presses and clicks against a scripted server, then
 * checks what it sends and what it shows. init() builds a fresh fixture; open() scripts the public
 * configuration, creates the page and waits until that configuration has loaded. After that a test
 * fills the fields and calls submit(), having first scripted the answer it expects to need.
 * Results are read from visible labels through line(), from the body the server recorded last, and
 * from m_registered and m_challenge, which the page changes through the callbacks given to it.
 */
#include "config/bovira_theme.h"
#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "data/settings/app_preferences.h"
#include "support/find_child.h"
#include "support/app_fixture.h"
#include "support/grab.h"
#include "ui/register_page.h"
#include "ui/widgets/action_button.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace bovira;

// Qt Test runs the private slots on one object, so state left in a member would reach the next
// test. A slot named X_data() fills the table for X(), which then runs once a row, with init() and
// cleanup() around every row.
class TestRegisterPage : public QObject
{
    Q_OBJECT

private:
    // The page is built on a reference to this fixture's services. Declared first, the fixture is
    // destroyed last, the same order cleanup() follows.
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<RegisterPage> m_page;
    // Counts the page's calls of its completion callback: 1 after an answer with tokens, 0 after
    // one with a message alone.
    int m_registered = 0;
    // Empty until the page calls the factory from open(). The tests then use its onToken and
    // onError to play the part of the verification view.
    std::optional<ChallengeSetup> m_challenge; // what the page gave its verification view


    // Replaces the whole content of a field. A single character outside ASCII sends the entire
    // text through insert() instead of key presses; an empty text just leaves the field cleared.
    void type(const char *field, const QString &text)
    {
        auto *edit = test::child<QLineEdit>(m_page, field);
        edit->clear();
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 128;
        if (ascii)
            QTest::keyClicks(edit, text);
        else
            edit->insert(text); // key clicks know only ASCII
    }

    // Brings the page to the state where its form can be used. The answer is registered before the
    // page exists, because the page asks for it by itself. A QVERIFY that fails here returns from
    // this helper alone, and the calling test goes on.
    void open(const QByteArray &publicConfig)
    {
        m_fx->server.onJson("GET", "/auth/public-config/", 200, publicConfig);
        // Takes the place of the real verification view: keeps the setup for the test and returns
        // a plain widget of fixed size, owned by the parent the page passes in.
        ChallengeFactory factory = [this](const ChallengeSetup &setup, QWidget *parent) {
            m_challenge = setup;
            auto *view = new QWidget(parent);
            view->setFixedSize(300, 65);
            return view;
        };
        m_page = std::make_unique<RegisterPage>(*m_fx->services, factory, [this] { ++m_registered; });
        m_page->resize(500, 1100);
        m_page->show();
        // Attached after show(), so the signal has to arrive in a later turn of the event loop,
        // which wait() runs. One sent during show() would be missed and the wait would time out.
        QSignalSpy loaded(m_page.get(), &RegisterPage::configLoaded);
        QVERIFY(loaded.wait(5000));
    }

    // The blanks around the e-mail and the user name are deliberate: the request must carry both
    // trimmed, while the fields keep them as typed.
    void fillValid()
    {
        type("email", QStringLiteral(" ana@x.com "));
        type("username", QStringLiteral("  ana.souza_1 "));
        type("password", QStringLiteral("segredo123"));
        type("confirmation", QStringLiteral("segredo123"));
    }

    // Presses "create account"; true when a request went out and ended.
    bool submit()
    {
        // Earlier submits of the same test stay in the server's record, so success is a growing
        // count and not a count of one.
        const int before = m_fx->server.count("POST", "/auth/registration/");
        QSignalSpy finished(m_page.get(), &RegisterPage::requestFinished);
        QTest::mouseClick(test::child<QPushButton>(m_page, "createButton"), Qt::LeftButton);
        // A submit refused by the page's own checks leaves it idle with no signal, and waiting
        // would then cost the full 5 seconds. The spy exists before the click, so a request that
        // ends at once is seen too.
        if (finished.isEmpty() && m_page->isBusy())
            finished.wait(5000);
        return m_fx->server.count("POST", "/auth/registration/") > before;
    }

    // A hidden label reads as an empty string, so comparing with QString() means "nothing is
    // shown", whatever text the label still holds.
    QString line(const char *name) const
    {
        auto *label = test::child<QLabel>(m_page, name);
        return label->isVisible() ? label->text() : QString();
    }

    // Takes the last request of any kind, so call it right after a submit() that returned true.
    // With no request recorded there is no last element to read.
    Json lastBody() const
    {
        return Json::parse(m_fx->server.requests().last().body.toStdString());
    }

private Q_SLOTS:
    void initTestCase()
    {
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    void init()
    {
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_registered = 0;
        m_challenge.reset();
    }

    // The page goes first, while the services it refers to are still alive.
    void cleanup()
    {
        m_page.reset();
        m_fx.reset();
    }

    // Three ways to end up without a key: it is absent, it is null, or the configuration request
    // fails with a body that is not JSON. In each case registration must still be possible.
    void withoutSiteKeyNoChallengeIsSent_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("config");
        QTest::newRow("no key") << 200 << QByteArray("{}");
        QTest::newRow("null key") << 200 << QByteArray(R"({"turnstile_site_key":null})");
        QTest::newRow("unreadable") << 500 << QByteArray("oops");
    }

    void withoutSiteKeyNoChallengeIsSent()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, config);
        m_fx->server.onJson("GET", "/auth/public-config/", status, config);
        m_fx->server.onJson("POST", "/auth/registration/", 201, R"({"detail":"Confira seu e-mail."})");
        // Built by hand and not through open(), because the state before the configuration arrives
        // is checked as well, and because no factory is given: without a key the page must not
        // need one.
        m_page = std::make_unique<RegisterPage>(*m_fx->services, ChallengeFactory(), [this] { ++m_registered; });
        m_page->show();
        // No event has been processed since show(), so the answer cannot have arrived and the
        // button must still be off.
        QVERIFY(m_page->isLoadingConfig());
        QVERIFY(!test::child<QPushButton>(m_page, "createButton")->isEnabled());
        QSignalSpy loaded(m_page.get(), &RegisterPage::configLoaded);
        QVERIFY(loaded.wait(5000));
        // The expected value is an optional that holds an empty string, which differs from an
        // empty optional: the question is settled and the answer is "no key".
        QCOMPARE(m_page->siteKey(), std::optional<QString>(QString()));
        QVERIFY(test::child<QPushButton>(m_page, "createButton")->isEnabled());
        fillValid();
        QVERIFY(submit());
        const Json body = lastBody();
        QVERIFY(!body.contains("cf_turnstile_response"));
        QCOMPARE(body.at("username").get<std::string>(), "ana.souza_1");
        QCOMPARE(body.at("email").get<std::string>(), "ana@x.com");
    }

    // Follows one page through the life of a token: none yet, received, kept after a failed
    // request, expired, and cleared by an error of the view.
    void challengeGatesTheSubmit()
    {
        open(R"({"turnstile_site_key":"site-1"})");
        QVERIFY(m_challenge);
        QCOMPARE(m_challenge->siteKey, QStringLiteral("site-1"));
        // The challenge page takes the server's origin, without the path.
        QCOMPARE(m_challenge->pageOrigin + QStringLiteral("/api/v1"), m_fx->server.baseUrl().toString());
        QTRY_VERIFY(test::child<QWidget>(m_page, "challenge")->isVisible());

        // An error answer keeps the form on show, so the same page can submit again and again; a
        // 201 would replace the form with the result message.
        m_fx->server.onJson("POST", "/auth/registration/", 500, R"({"detail":"Falhou."})");
        fillValid();
        // The form itself is valid here, so the missing token is what holds the request back.
        QVERIFY(!submit());
        QCOMPARE(line("error"), QStringLiteral("Conclua a verificação de segurança."));

        m_challenge->onToken(QStringLiteral("tok-1"));
        QVERIFY(submit());
        QCOMPARE(lastBody().at("cf_turnstile_response").get<std::string>(), "tok-1");
        QCOMPARE(line("error"), QStringLiteral("Falhou."));
        // A failed request keeps the token for the next attempt.
        QVERIFY(submit());
        QCOMPARE(lastBody().at("cf_turnstile_response").get<std::string>(), "tok-1");

        // An expired token blocks the submit again.
        m_challenge->onToken(QString());
        QVERIFY(!submit());
        QCOMPARE(line("error"), QStringLiteral("Conclua a verificação de segurança."));

        // A failure of the challenge clears the token and shows its text.
        m_challenge->onToken(QStringLiteral("tok-2"));
        m_challenge->onError(QStringLiteral("Falha na verificação de segurança: Domain not allowed."));
        QCOMPARE(m_page->challengeToken(), QString());
        QCOMPARE(line("error"), QStringLiteral("Falha na verificação de segurança: Domain not allowed."));
    }

    void validators_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("failing"); // the error line that shows, by object name
        QTest::addColumn<QString>("text");
        // Ten characters, long enough to pass, so that a row fails only for the field it names.
        const QString ok = QStringLiteral("segredo123");
        // One failing field a row: the rules themselves are checked in tst_registration_validator.
        QTest::newRow("email") << "ana.x.com" << "ana" << ok << ok << "emailError" << "E-mail";
        QTest::newRow("username") << "a@x.com" << "an" << ok << ok << "usernameError" << "Nome de usuário";
        // Seven characters, typed the same in both fields: the confirmation matches and the
        // password's own line is the one to show.
        QTest::newRow("password") << "a@x.com" << "ana" << "1234567" << "1234567" << "passwordError" << "Senha";
        // Differs from the password by a trailing blank alone, so this row fails if the comparison
        // trims its input.
        QTest::newRow("confirmation") << "a@x.com" << "ana" << ok << ok + QLatin1Char(' ') << "confirmationError"
                                      << "Confirmar senha";
    }

    void validators()
    {
        QFETCH(QString, email);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, failing);
        QFETCH(QString, text);
        open("{}");
        type("email", email);
        type("username", username);
        type("password", password);
        type("confirmation", confirmation);
        QVERIFY(!submit());
        // Checks all four lines, not just the expected one, so an extra error showing for another
        // field fails the row.
        for (const char *name : {"emailError", "usernameError", "passwordError", "confirmationError"}) {
            const bool expected = failing == QLatin1String(name);
            QCOMPARE(test::child<QLabel>(m_page, name)->isVisible(), expected);
            if (expected)
                QCOMPARE(test::child<QLabel>(m_page, name)->text(), text);
        }
    }

    // "1234567 " has eight characters with its blank and seven without, and seven are refused in
    // validators(). Trimming would therefore either block this submit or change password1.
    void blanksCountInPasswords()
    {
        open("{}");
        m_fx->server.onJson("POST", "/auth/registration/", 201, "{}");
        fillValid();
        type("password", QStringLiteral("1234567 "));
        type("confirmation", QStringLiteral("1234567 "));
        QVERIFY(submit());
        QCOMPARE(lastBody().at("password1").get<std::string>(), "1234567 ");
    }

    // The first text contains markup on purpose: it must appear letter by letter, tags included.
    // An empty object makes the page fall back on its own wording.
    void answerWithoutTokensShowsTheMessage_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("server's text") << QByteArray(R"({"detail":"<i>Verifique</i> o e-mail."})")
                                       << "<i>Verifique</i> o e-mail.";
        QTest::newRow("default text") << QByteArray("{}")
                                      << "Conta criada. Enviamos um link de confirmação para seu e-mail. Confirme o "
                                         "e-mail e depois entre com usuário e senha.";
    }

    void answerWithoutTokensShowsTheMessage()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        open("{}");
        m_fx->server.onJson("POST", "/auth/registration/", 201, answer);
        fillValid();
        QVERIFY(submit());
        // Without tokens nobody is signed in, so the completion callback must not run; the way on
        // is the button that asks for the page to be closed.
        QCOMPARE(m_registered, 0);
        QCOMPARE(line("resultMessage"), message);
        QCOMPARE(test::child<QLabel>(m_page, "resultMessage")->textFormat(), Qt::PlainText);
        QVERIFY(!test::child<QWidget>(m_page, "email")->isVisible());
        QSignalSpy closed(m_page.get(), &RegisterPage::closeRequested);
        QTest::mouseClick(test::child<QPushButton>(m_page, "goToSignInButton"), Qt::LeftButton);
        QCOMPARE(closed.count(), 1);
    }

    void answerWithTokensSignsIn()
    {
        open("{}");
        // Left over from an earlier user. Signing in as someone else has to clear it, which the
        // check for nullopt below relies on.
        m_fx->services->activeFarmId().set(QStringLiteral("farm-9"));
        m_fx->server.onJson("POST", "/auth/registration/", 201, R"({"access":"A","refresh":"R"})");
        fillValid();
        QVERIFY(submit());
        QCOMPARE(m_registered, 1);
        // The database is keyed by the trimmed user name, not by the text in the field.
        QCOMPARE(db::LocalDatabase::currentUserKey(), QStringLiteral("ana.souza_1"));
        QVERIFY(db::LocalDatabase::isOpen());
        QCOMPARE(m_fx->services->activeFarmId().value(), std::nullopt);
        QCOMPARE(m_fx->secure->values.value(TokenStore::kAccessKey), QStringLiteral("A"));
        QCOMPARE(line("resultMessage"), QString());
    }

    void pageClosedWhileTheNewUserIsBound()
    {
        open("{}");
        m_fx->services->activeFarmId().set(QStringLiteral("farm-9"));
        // These two spies watch the services and not the page, since the page will be gone when
        // the values change.
        QSignalSpy usernameRead(&m_fx->services->username(), &OneShotValueBase::changed);
        QSignalSpy sessionRead(&m_fx->services->session(), &OneShotValueBase::changed);
        m_fx->server.onJson("POST", "/auth/registration/", 201, R"({"access":"A","refresh":"R"})");
        fillValid();
        // The new user's database waits to be opened; the page closes meanwhile.
        m_fx->sleeper.hold();
        // Clicks directly instead of calling submit(), which would wait for a requestFinished that
        // cannot come while the sleeper is held.
        QTest::mouseClick(test::child<QPushButton>(m_page, "createButton"), Qt::LeftButton);
        // One pending wait shows that the answer has arrived and the binding has begun, which is
        // the moment the page has to disappear.
        QTRY_COMPARE(m_fx->sleeper.pending(), 1);
        m_page.reset();
        m_fx->sleeper.release();
        // The sign-in still finishes for the rest of the application.
        QTRY_COMPARE(m_fx->services->activeFarmId().value(), std::nullopt);
        QCOMPARE(db::LocalDatabase::currentUserKey(), QStringLiteral("ana.souza_1"));
        QCOMPARE(usernameRead.count(), 1);
        QCOMPARE(sessionRead.count(), 1);
        // The callback belongs to the page, so it stays silent once the page is destroyed,
        // although the sign-in completes.
        QCOMPARE(m_registered, 0);
    }

    // The server's field names are turned into the form's own labels, one line a field: username
    // becomes "Usuário" and password1 becomes "Senha". The form stays filled and ready for another
    // try.
    void fieldErrorsAreLabelled()
    {
        open("{}");
        m_fx->server.onJson("POST", "/auth/registration/", 400,
                            R"({"username":["Já existe."],"password1":["Muito comum."]})");
        fillValid();
        QVERIFY(submit());
        QCOMPARE(line("error"), QStringLiteral("Usuário: Já existe.\nSenha: Muito comum."));
        QCOMPARE(test::child<QLineEdit>(m_page, "email")->text(), QStringLiteral(" ana@x.com "));
        QVERIFY(test::child<QPushButton>(m_page, "createButton")->isEnabled());
    }

    void languageChangesTheWholeInterface()
    {
        open("{}");
        QCOMPARE(m_page->language(), QStringLiteral("pt-BR"));
        auto *language = test::child<QComboBox>(m_page, "language");
        language->setCurrentIndex(language->findData(QStringLiteral("es")));
        // setCurrentIndex() called from code does not emit activated(), which QComboBox keeps for
        // choices made by the user, so the test emits it.
        Q_EMIT language->activated(language->currentIndex());
        QCOMPARE(m_fx->services->localePreference().value(), QStringLiteral("es"));
        // A new AppPreferences reads the settings store, which shows that the choice was saved and
        // not just applied to the running application.
        QCOMPARE(AppPreferences(*m_fx->settings).preferredLanguage(), std::optional<QString>(QStringLiteral("es")));
        QCOMPARE(test::child<QLabel>(m_page, "title")->text(), QStringLiteral("Crear cuenta"));
        QCOMPARE(test::child<QPushButton>(m_page, "signInLink")->text(), QStringLiteral("Iniciar sesión"));

        m_fx->server.onJson("POST", "/auth/registration/", 201, "{}");
        fillValid();
        QVERIFY(submit());
        QCOMPARE(lastBody().at("preferred_language").get<std::string>(), "es");
        QVERIFY(test::saveGrab(*m_page, QStringLiteral("register_page")));
    }
};

QTEST_MAIN(TestRegisterPage)
#include "tst_register_page.moc"
