/*
 * Drives the password reset page through simulated typing and clicks, with its requests answered
 * by a scripted server fixture. Qt Test runs init before and cleanup after each test, or each data
 * row, so scripted answers and recorded requests do not carry over. The tests set up an answer
 * first, then act on the page, then check both its widgets and what the server received. Widgets
 * are looked up by object name, so renaming one in the page breaks the lookups here.
 */
#include "data/auth/auth_repository.h"
#include "support/find_child.h"
#include "support/server_fixture.h"
#include "ui/forgot_password_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace std::chrono_literals;

class TestForgotPasswordPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::ServerFixture> m_fx;
    std::unique_ptr<AuthRepository> m_auth;


    void send(ForgotPasswordPage &page)
    {
        // The spy must exist before the click, and wait needs the signal to arrive from the event
        // loop afterwards, as it does for a network answer.
        QSignalSpy finished(&page, &ForgotPasswordPage::requestFinished);
        QTest::mouseClick(test::child<QPushButton>(&page, "mainButton"), Qt::LeftButton);
        QVERIFY(finished.wait(5000));
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<test::ServerFixture>(QString());
        QVERIFY(m_fx->ready());
        m_auth = std::make_unique<AuthRepository>(*m_fx->api, m_fx->tokens);
    }

    void cleanup()
    {
        // Released before the fixture because the repository was built from the fixture's api and
        // tokens.
        m_auth.reset();
        m_fx.reset();
    }

    void emailValidation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem");
        // An empty problem means the text is accepted. Three blanks give the same message as no
        // text, so blanks alone count as missing, not as malformed.
        QTest::newRow("empty") << "" << "Informe o e-mail.";
        QTest::newRow("blank") << "   " << "Informe o e-mail.";
        QTest::newRow("no at") << "ana.com" << "E-mail inválido.";
        QTest::newRow("no dot") << "ana@x" << "E-mail inválido.";
        QTest::newRow("valid with blanks") << "  ana@x.com " << "";
    }

    void emailValidation()
    {
        QFETCH(QString, text);
        QFETCH(QString, problem);
        QCOMPARE(ForgotPasswordPage::validateEmail(text), problem);
    }

    void sendingThenCoolingDown()
    {
        m_fx->server.onJson("POST", "/auth/password/reset/", 200, R"({"detail":"Link enviado."})");
        ForgotPasswordPage page(*m_auth, nullptr, 20ms);
        page.show();
        QTest::keyClicks(test::child<QLineEdit>(&page, "email"), QStringLiteral("  ana@x.com "));
        send(page);
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"email":"ana@x.com"})"));
        QCOMPARE(test::child<QLabel>(&page, "title")->text(), QStringLiteral("Verifique seu e-mail"));
        QCOMPARE(test::child<QLabel>(&page, "sentMessage")->text(), QStringLiteral("Link enviado."));
        QVERIFY(!test::child<QLineEdit>(&page, "email")->isEnabled());
        QPushButton *main = test::child<QPushButton>(&page, "mainButton");
        // Only the prefix is compared, since the rest of the label changes during the countdown.
        QVERIFY(main->text().startsWith(QStringLiteral("Reenviar em ")));
        QVERIFY(!main->isEnabled());
        // Keeps processing events while it polls, which lets the countdown run out; the resend
        // below needs the button enabled again.
        QTRY_COMPARE_WITH_TIMEOUT(main->text(), QStringLiteral("Reenviar e-mail"), 5000);
        QVERIFY(main->isEnabled());
        QCOMPARE(page.cooldown(), 0);

        // A failed resend keeps the message and shows the error.
        m_fx->server.onJson("POST", "/auth/password/reset/", 400, R"({"email":["<b>Conta</b> desconhecida."]})");
        send(page);
        QCOMPARE(test::child<QLabel>(&page, "sentMessage")->text(), QStringLiteral("Link enviado."));
        QLabel *error = test::child<QLabel>(&page, "error");
        QCOMPARE(error->text(), QStringLiteral("E-mail: <b>Conta</b> desconhecida."));
        // Plain text makes the label show the server's tags as characters instead of rendering
        // them.
        QCOMPARE(error->textFormat(), Qt::PlainText);
        // A refused resend starts no new wait, so the user can retry at once.
        QCOMPARE(page.cooldown(), 0);
    }

    void invalidInputSendsNothing()
    {
        ForgotPasswordPage page(*m_auth);
        page.show();
        QTest::mouseClick(test::child<QPushButton>(&page, "mainButton"), Qt::LeftButton);
        QCOMPARE(test::child<QLabel>(&page, "error")->text(), QStringLiteral("Informe o e-mail."));
        QVERIFY(m_fx->server.requests().isEmpty());
        QSignalSpy back(&page, &ForgotPasswordPage::closeRequested);
        QTest::mouseClick(test::child<QPushButton>(&page, "backLink"), Qt::LeftButton);
        QCOMPARE(back.count(), 1);
    }

    void leavingDuringTheRequestIsSafe()
    {
        test::ScriptedAnswer slow;
        slow.body = "{}";
        // The delay keeps the request pending long enough to see the page busy and delete it
        // before the answer.
        slow.delayMs = 100;
        m_fx->server.on("POST", "/auth/password/reset/", slow);
        auto *page = new ForgotPasswordPage(*m_auth);
        page->show();
        QTest::keyClicks(page->findChild<QLineEdit *>(QStringLiteral("email")), QStringLiteral("ana@x.com"));
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("mainButton")), Qt::LeftButton);
        QVERIFY(page->isBusy());
        // Watched in place of the page, whose own signals end with it; this object belongs to the
        // fixture's api and outlives the page.
        auto *network = m_fx->api->findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        QSignalSpy answered(network, &QNetworkAccessManager::finished);
        delete page;
        QVERIFY(answered.wait(5000)); // the answer arrives after the page is gone
        QCOMPARE(m_fx->server.requests().size(), 1);
    }
};

QTEST_MAIN(TestForgotPasswordPage)
#include "tst_forgot_password_page.moc"
