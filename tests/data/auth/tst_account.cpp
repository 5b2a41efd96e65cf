/*
 * Tests signing in and out, registration, account mail, farm creation and automatic backups
 * against a scripted local server, with tokens, settings and files held in a per-test fixture. A
 * test scripts an answer for a method and path, runs the repository or session task to its end,
 * then compares the returned value or exception, the last request body, and what was left in the
 * secure store, the settings, the local database or the backup folder. The repositories talk to
 * the server; the session layer adds the per-user database, the data owner and the backup at
 * sign-out. The fixture, the repository and the session are rebuilt around each test and each data
 * row, so an answer has to be scripted before the call that needs it.
 */
#include "data/api/api_client.h"
#include "data/auth/auth_repository.h"
#include "data/auth/session_service.h"
#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "data/farms/farm_repository.h"
#include "support/fake_server.h"
#include "support/file_size_quota.h"
#include "support/server_fixture.h"
#include "support/fixed_clock.h"
#include "support/memory_secure_store.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/temp_data_root.h"
#include "util/bovira_paths.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <memory>
#include <optional>

using namespace bovira;
using bovira::test::FakeServer;
using bovira::test::ScriptedAnswer;

namespace {

// Builds an answer with a free status, raw body and headers, for cases that need a header, an
// empty body or a body that is not JSON. Other tests use onJson().
ScriptedAnswer reply(int status, const QByteArray &body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = body;
    answer.headers = std::move(headers);
    return answer;
}

// Runs the call and hands back the AuthException it throws, so a test can compare message and code
// in one expression. When nothing is thrown it returns an exception reading "no failure", which
// makes the message comparison fail visibly. Exceptions of other types pass through and fail the
// test.
template <typename F>
AuthException authFailure(F &&call)
{
    try {
        call();
    } catch (const AuthException &error) {
        return error;
    }
    return AuthException(QStringLiteral("no failure"));
}

} // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after it. A slot
// ending in _data fills the table for the slot of the same name, which then runs once per row with
// its own init() and cleanup().
class TestAccount : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::ServerFixture> m_fx;
    // Built from the fixture's API client and token store, so the fixture has to exist first and
    // is destroyed last.
    std::unique_ptr<AuthRepository> m_auth;
    std::unique_ptr<SessionService> m_session;
    // Counts the calls of the callback given to SessionService. Tests read it to tell whether a
    // sign-in, a reopened session or a sign-out announced a change.
    int m_generation = 0;

    // Parses the body of the latest request. At least one request must have been recorded, because
    // last() may not be called on an empty list, and a body that is not JSON makes the parse
    // throw.
    Json lastBody() const
    {
        return Json::parse(m_fx->server.requests().last().body.toStdString());
    }

    // Closes the server that the API client was set up with, so later calls meet a connection
    // failure instead of an HTTP status.
    void useUnreachableServer()
    {
        m_fx->server.close();
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<test::ServerFixture>(QString());
        // A failed QVERIFY here ends init(), and Qt Test then skips the test body, so no test runs
        // with m_auth or m_session unset.
        QVERIFY(m_fx->ready());
        m_auth = std::make_unique<AuthRepository>(*m_fx->api, m_fx->tokens);
        m_generation = 0;
        m_session = std::make_unique<SessionService>(*m_auth, m_fx->tokens, [this] { ++m_generation; });
    }

    // The user name is trimmed before it is sent and stored, while the password goes out with its
    // spaces, since they may be part of it: "  Ana  " becomes "Ana" but " pw " stays " pw ".
    void signInStoresTheTokens()
    {
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"R"})");
        test::runTask(m_auth->login(QStringLiteral(" pw "), QStringLiteral("  Ana  ")));
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"username":"Ana","password":" pw "})"));
        QCOMPARE(m_fx->secure.values.value(TokenStore::kAccessKey), QStringLiteral("A"));
        QCOMPARE(m_fx->secure.values.value(TokenStore::kRefreshKey), QStringLiteral("R"));
        QCOMPARE(m_fx->secure.values.value(TokenStore::kUsernameKey), QStringLiteral("Ana"));

        m_fx->server.reset();
        // The first half left three values in the store. They are cleared so that the isEmpty()
        // check below speaks only for the second sign-in.
        m_fx->secure.values.clear();
        // A 200 answer without a refresh token counts as a failed sign-in, and the access token
        // that did arrive must not be stored on its own.
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A"})");
        QCOMPARE(authFailure([&] { test::runTask(m_auth->login("pw", "ana")); }).message(),
                 QStringLiteral("Resposta de login inválida."));
        QVERIFY(m_fx->secure.values.isEmpty());
    }

    // Each row pairs a server answer with the text the user sees and the code callers branch on.
    // An empty code column stands for an exception that carries no code.
    void signInFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("errorHeader");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        const QString confirm = QStringLiteral("Confirme seu e-mail antes de entrar. Abra o link que enviamos "
                                               "(ou reenvie abaixo) e depois tente de novo.");
        // Three signs each lead to the same "email_not_verified" result on a 403: the code in the
        // body, the error header, or the wording of the detail, which is matched regardless of
        // case. The following two rows show that a 403 with none of them means a blocked account.
        QTest::newRow("unverified by code") << 403 << QByteArray(R"({"code":"email_not_verified"})") << QByteArray() << confirm << "email_not_verified";
        QTest::newRow("unverified by header") << 403 << QByteArray("{}") << QByteArray("email_not_verified") << confirm << "email_not_verified";
        QTest::newRow("unverified by detail") << 403 << QByteArray(R"({"detail":"Por favor, CONFIRME SEU E-MAIL."})") << QByteArray() << confirm << "email_not_verified";
        // For a blocked account the server's own detail is shown when there is one; the next row
        // has an empty object and so gets the built-in text.
        QTest::newRow("blocked with detail") << 403 << QByteArray(R"({"detail":"Conta bloqueada."})") << QByteArray() << "Conta bloqueada." << "account_blocked";
        QTest::newRow("blocked without text") << 403 << QByteArray("{}") << QByteArray()
                                              << "Conta suspensa por violação dos Termos de Uso. Dúvidas ou contestações? "
                                                 "Fale conosco pelo e-mail contato@bovira.com.br." << "account_blocked";
        // With 400 and 401 the server's text is dropped in favour of one fixed sentence, so
        // "Obrigatório." and "No active account" never reach the user.
        QTest::newRow("field errors") << 400 << QByteArray(R"({"username":["Obrigatório."]})") << QByteArray() << "Usuário ou senha incorretos." << "";
        QTest::newRow("unauthorized") << 401 << QByteArray(R"({"detail":"No active account"})") << QByteArray() << "Usuário ou senha incorretos." << "";
        QTest::newRow("too many") << 429 << QByteArray("{}") << QByteArray()
                                  << "Muitas tentativas de login. Aguarde um pouco ou troque de rede e tente de novo." << "rate_limited";
        // For a 500 the detail is passed on as it is. The HTML body of the next row yields no
        // detail, so the message falls back to the status number, 502.
        QTest::newRow("server text") << 500 << QByteArray(R"({"detail":"Falha interna"})") << QByteArray() << "Falha interna" << "";
        QTest::newRow("html page") << 502 << QByteArray("<html>bad gateway</html>") << QByteArray() << "O servidor respondeu com o código 502." << "";
    }

    void signInFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, errorHeader);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QList<QPair<QByteArray, QByteArray>> headers;
        // The header is added only for the row that fills it, so the other rows prove their result
        // from status and body alone.
        if (!errorHeader.isEmpty())
            headers.append({"X-Bovira-Error", errorHeader});
        m_fx->server.on("POST", "/auth/token/", reply(status, body, headers));
        const AuthException error = authFailure([&] { test::runTask(m_auth->login("pw", "ana")); });
        QCOMPARE(error.message(), message);
        // value_or(QString()) turns a missing code into an empty string, which compares equal to
        // the "" in the table.
        QCOMPARE(error.code().value_or(QString()), code);
        QCOMPARE(error.isEmailNotVerified(), code == QLatin1String("email_not_verified"));
        // No failed sign-in may leave anything in the secure store, whatever the status was.
        QVERIFY(m_fx->secure.values.isEmpty());
    }

    // Signing in, the password reset and the resent confirmation each throw the same connection
    // message. Reading the preferred language instead returns nullopt, so a caller of it needs no
    // handler for being offline; an exception there would fail this test.
    void unreachableServer()
    {
        useUnreachableServer();
        const QString noConnection = QStringLiteral("Sem conexão com o servidor. Verifique a internet.");
        QCOMPARE(authFailure([&] { test::runTask(m_auth->login("pw", "ana")); }).message(), noConnection);
        QCOMPARE(authFailure([&] { test::runTask(m_auth->requestPasswordReset("a@b.c")); }).message(), noConnection);
        QCOMPARE(authFailure([&] { test::runTask(m_auth->resendConfirmationEmail("ana")); }).message(), noConnection);
        QCOMPARE(test::runTask(m_auth->fetchPreferredLanguage()), std::nullopt);
    }

    // Goes through the three outcomes of a 201: a notice only, an access token without its
    // partner, and a full pair. Only the pair signs the user in.
    void registration()
    {
        m_fx->server.onJson("POST", "/auth/registration/", 201, R"({"detail":"Verifique seu e-mail."})");
        // The values are positional. Surrounding spaces are cut, the lone space in second place
        // adds no key to the body, "EN-us" is reduced to "en", and the null verification token
        // leaves out its key as well.
        Registration form{" a@b.c ", " ", " Silva ", "p1", "p2", "EN-us", QString(), " ana "};
        RegisterResult result = test::runTask(m_auth->registerAccount(form));
        QCOMPARE(result.loggedIn, false);
        QCOMPARE(result.message, QStringLiteral("Verifique seu e-mail."));
        QCOMPARE(m_fx->server.requests().last().body,
                 QByteArray(R"({"email":"a@b.c","username":"ana","password1":"p1","password2":"p2",)"
                            R"("last_name":"Silva","preferred_language":"en"})"));

        m_fx->server.reset();
        // One token is not enough: the result stays signed out, nothing is stored, and as the
        // answer has no detail the built-in text about the confirmation link is used.
        m_fx->server.onJson("POST", "/auth/registration/", 201, R"({"access":"A"})");
        form.verificationToken = QStringLiteral("tok");
        result = test::runTask(m_auth->registerAccount(form));
        QCOMPARE(result.loggedIn, false);
        QCOMPARE(result.message, QStringLiteral("Conta criada. Enviamos um link de confirmação para seu e-mail. "
                                                "Confirme o e-mail e depois entre com usuário e senha."));
        // With a token in the form its key appears as the last one in the body; the exact
        // comparison above showed that it is absent without one.
        QVERIFY(m_fx->server.requests().last().body.endsWith(R"("cf_turnstile_response":"tok"})"));
        QVERIFY(m_fx->secure.values.isEmpty());

        m_fx->server.reset();
        m_fx->server.onJson("POST", "/auth/registration/", 201, R"({"access":"A","refresh":"R"})");
        result = test::runTask(m_auth->registerAccount(form));
        QCOMPARE(result.loggedIn, true);
        QCOMPARE(result.message, QStringLiteral("Conta criada. Você já pode usar o app."));
        // The stored name is the trimmed one, "ana" for " ana ", just as after a sign-in.
        QCOMPARE(m_fx->secure.values.value(TokenStore::kUsernameKey), QStringLiteral("ana"));
    }

    // Known fields get a Portuguese label, and each text gets its own line with the label
    // repeated: two texts under password1 give two "Senha:" lines. General errors carry no label,
    // an unknown key serves as its own label, a null value is skipped, and a body without any text
    // falls back to the status number.
    void registrationFieldErrors_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("labelled lines") << QByteArray(R"({"username":["Já existe."],"password1":["Curta.","Comum."]})")
                                        << "Usuário: Já existe.\nSenha: Curta.\nSenha: Comum.";
        QTest::newRow("general errors") << QByteArray(R"({"non_field_errors":["Erro geral."]})") << "Erro geral.";
        QTest::newRow("unknown key and null") << QByteArray(R"({"cpf":"Inválido.","email":null})") << "cpf: Inválido.";
        QTest::newRow("no text") << QByteArray("[]") << "O servidor respondeu com o código 400.";
    }

    void registrationFieldErrors()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_fx->server.onJson("POST", "/auth/registration/", 400, body);
        const AuthException error = authFailure([&] {
            test::runTask(m_auth->registerAccount(Registration{"a@b.c", "", "", "p", "p", "pt-BR", std::nullopt, "ana"}));
        });
        QCOMPARE(error.message(), message);
        // Field errors carry no code, so callers have only the message to show.
        QCOMPARE(error.code(), std::nullopt);
    }

    void confirmationEmail()
    {
        // Blank input is refused before anything is sent, which the empty request list confirms.
        QCOMPARE(authFailure([&] { test::runTask(m_auth->resendConfirmationEmail("  ")); }).message(),
                 QStringLiteral("Informe e-mail ou usuário."));
        QVERIFY(m_fx->server.requests().isEmpty());

        m_fx->server.onJson("POST", "/auth/resend-confirmation/", 200, "{}");
        // The address goes out under "email" and the plain name under "username", each trimmed, so
        // the method tells the two kinds of input apart itself. The answer scripted above serves
        // both calls.
        QCOMPARE(test::runTask(m_auth->resendConfirmationEmail(" ana@x.com ")),
                 QStringLiteral("Se a conta existir e o e-mail ainda não foi confirmado, enviamos um novo link. "
                                "Confira a caixa de entrada e o spam."));
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"email":"ana@x.com"})"));
        test::runTask(m_auth->resendConfirmationEmail(" ana "));
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"username":"ana"})"));
    }

    // The wait is rounded to whole seconds with halves going up, so 42.6 shows as 43s and 2.5 as
    // 3s. A wait of zero is treated like a missing one, and the sentence with the seconds is left
    // out.
    void confirmationEmailRateLimit_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("rounded wait") << QByteArray(R"({"wait_seconds":42.6})") << "Aguarde antes de reenviar. Aguarde 43s.";
        QTest::newRow("half rounds up") << QByteArray(R"({"wait_seconds":2.5})") << "Aguarde antes de reenviar. Aguarde 3s.";
        QTest::newRow("zero") << QByteArray(R"({"wait_seconds":0})") << "Aguarde antes de reenviar.";
        QTest::newRow("absent") << QByteArray("{}") << "Aguarde antes de reenviar.";
    }

    void confirmationEmailRateLimit()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_fx->server.onJson("POST", "/auth/resend-confirmation/", 429, body);
        const AuthException error = authFailure([&] { test::runTask(m_auth->resendConfirmationEmail("ana")); });
        QCOMPARE(error.message(), message);
        // The code is set with or without a wait in the body, so callers can rely on it for each
        // of these 429 answers.
        QCOMPARE(error.code(), std::optional<QString>("rate_limited"));
    }

    void passwordResetAndLanguage()
    {
        m_fx->server.onJson("POST", "/auth/password/reset/", 200, "{}");
        QCOMPARE(test::runTask(m_auth->requestPasswordReset(" a@b.c ")),
                 QStringLiteral("Se existir uma conta com esse e-mail, enviamos um link para redefinir a senha. "
                                "Confira a caixa de entrada e o spam."));
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"email":"a@b.c"})"));

        m_fx->server.onJson("GET", "/auth/user/", 200, R"({"preferred_language":"es-AR"})");
        // The region is cut from the language, so "es-AR" is returned as "es".
        QCOMPARE(test::runTask(m_auth->fetchPreferredLanguage()), std::optional<QString>("es"));
        // An empty language counts as none and gives nullopt rather than an empty string. This
        // second answer for the same method and path has to take the place of the first.
        m_fx->server.onJson("GET", "/auth/user/", 200, R"({"preferred_language":""})");
        QCOMPARE(test::runTask(m_auth->fetchPreferredLanguage()), std::nullopt);
        m_fx->server.onJson("PATCH", "/auth/user/", 200, "{}");
        test::runTask(m_auth->patchPreferredLanguage(QStringLiteral("en")));
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"preferred_language":"en"})"));
    }

    // Covers two kinds of success: an empty answer, where the row is built from the values sent
    // plus defaults, and a full answer, whose values win over them.
    void createFarm()
    {
        auto database = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        const auto farms = std::make_shared<FarmRepository>(m_fx->api, database);
        // The 201 has an empty body, so nothing in the row can come from the server.
        m_fx->server.on("POST", "/farms/", reply(201, ""));
        // Fixes the time before the call, because updatedAt falls back to the current time when
        // the server gives none.
        test::FixedClock clock(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        const db::FarmRow row = test::runTask(farms->createFarm(QStringLiteral(" C1 "), QStringLiteral(" Boa Vista "), QStringLiteral(" mt ")));
        const Json sent = lastBody();
        QCOMPARE(sent.at("name").get<std::string>(), std::string("Boa Vista"));
        QCOMPARE(sent.at("state").get<std::string>(), std::string("MT"));
        QCOMPARE(sent.at("code").get<std::string>(), std::string("C1"));
        // The id is made on the client and sent along. With no id in the answer, the returned row
        // must keep that same one, or the local farm and the server's would differ.
        QCOMPARE(row.id, QString::fromStdString(sent.at("id").get<std::string>()));
        QCOMPARE(row.state, QStringLiteral("MT"));
        QCOMPARE(row.city, QString());
        QCOMPARE(row.isActive, true);
        QCOMPARE(row.myRole, QStringLiteral("owner"));
        QCOMPARE(row.updatedAt, std::optional(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)));

        // Here the server sends another id, name, role and time, and the row must take them. Its
        // null is_active does not switch the farm off: the row stays active.
        m_fx->server.onJson("POST", "/farms/", 201,
                         R"({"id":"srv","name":"Nome","city":"Sinop","is_active":null,"my_role":"manager","updated_at":"2025-05-06T07:08:09Z"})");
        const db::FarmRow answered = test::runTask(farms->createFarm(QString(), QStringLiteral("x"), QStringLiteral("go")));
        // An empty code is left out of the request rather than sent as an empty string.
        QVERIFY(!lastBody().contains("code"));
        QCOMPARE(answered.id, QStringLiteral("srv"));
        QCOMPARE(answered.name, QStringLiteral("Nome"));
        QCOMPARE(answered.isActive, true);
        QCOMPARE(answered.myRole, QStringLiteral("manager"));
        QCOMPARE(answered.updatedAt, std::optional(QDateTime(QDate(2025, 5, 6), QTime(7, 8, 9), Qt::UTC)));
        // Both rows were saved locally, under the id made here and under "srv".
        QCOMPARE(database->listFarms().size(), 2);
    }

    // A status of 0 marks rows that must fail on the input itself, before any request. The other
    // rows are refused by the server.
    void createFarmFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("no name") << " " << "MT" << 0 << QByteArray() << "Informe o nome da fazenda.";
        QTest::newRow("no state") << "Boa" << " " << 0 << QByteArray() << "Selecione a UF.";
        QTest::newRow("detail") << "Boa" << "MT" << 400 << QByteArray(R"({"detail":"Plano esgotado."})") << "Plano esgotado.";
        // Texts from all fields are joined by spaces without labels, whether a field holds a list
        // or a plain string: two under name and one under state give "Curto. Inválido. UF?".
        QTest::newRow("field texts joined") << "Boa" << "MT" << 400 << QByteArray(R"({"name":["Curto.","Inválido."],"state":"UF?"})")
                                            << "Curto. Inválido. UF?";
        QTest::newRow("forbidden") << "Boa" << "MT" << 403 << QByteArray("{}") << "Sessão expirada ou sem permissão. Faça login novamente.";
        QTest::newRow("other") << "Boa" << "MT" << 500 << QByteArray("oops") << "O servidor respondeu com o código 500.";
    }

    void createFarmFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        auto database = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        const auto farms = std::make_shared<FarmRepository>(m_fx->api, database);
        // Nothing is scripted for status 0; the request count below checks that the server was not
        // even asked.
        if (status)
            m_fx->server.on("POST", "/farms/", reply(status, body));
        try {
            test::runTask(farms->createFarm(QString(), name, state));
            QFAIL("creating the farm should fail");
        } catch (const FarmException &error) {
            QCOMPARE(error.message(), message);
        }
        QCOMPARE(m_fx->server.requests().size(), status ? 1 : 0);
        // The farm must not be stored locally when the server has not accepted it.
        QVERIFY(database->listFarms().isEmpty());
    }

    // Creating a farm needs the server: without a connection it fails with its own message and
    // leaves no local row to be sent later.
    void createFarmWithoutServer()
    {
        auto database = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        useUnreachableServer();
        const auto farms = std::make_shared<FarmRepository>(m_fx->api, database);
        try {
            test::runTask(farms->createFarm(QString(), QStringLiteral("Boa"), QStringLiteral("MT")));
            QFAIL("creating the farm should fail");
        } catch (const FarmException &error) {
            QCOMPARE(error.message(), QStringLiteral("Sem conexão. É preciso internet para criar a fazenda no servidor."));
        }
        QVERIFY(database->listFarms().isEmpty());
    }

    // The name takes two forms: " Maria.Silva " is kept trimmed as the data owner, "Maria.Silva",
    // while the key used in the file name is also in lower case, "maria.silva".
    void sessionOpensTheUsersDatabase()
    {
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"R"})");
        test::runTask(m_session->login(QStringLiteral("pw"), QStringLiteral(" Maria.Silva ")));
        QCOMPARE(db::LocalDatabase::currentUserKey(), QStringLiteral("maria.silva"));
        QCOMPARE(m_generation, 1);
        QCOMPARE(m_fx->tokens.readDataOwner(), std::optional<QString>("Maria.Silva"));
        db::LocalDatabase::instance()->listFarms();
        QVERIFY(QFile::exists(m_fx->root.filePath("bovira_user_maria.silva.sqlite")));

        // Closes the database but leaves the stored user name, so the next call has to reopen the
        // session from storage without a sign-in request. It counts as a change as well, which
        // brings m_generation to 2.
        test::runTask(db::LocalDatabase::disposeInstance());
        test::runTask(m_session->openExistingSession());
        QCOMPARE(m_generation, 2);

        // Without a stored user name there is no way to tell whose database to open, so reopening
        // throws a StateError instead of opening some default one.
        m_fx->secure.values.remove(TokenStore::kUsernameKey);
        try {
            test::runTask(m_session->openExistingSession());
            QFAIL("no stored user");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("Sem usuário na sessão"));
        }
    }

    // The server accepts the sign-in but the tokens cannot be kept. The session must then stop
    // before the database opens, the data owner is recorded or the change is announced.
    void signInWithoutSecureStorageFailsClearly()
    {
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"R"})");
        m_fx->secure.unavailable = true;
        try {
            test::runTask(m_session->login("pw", "ana"));
            QFAIL("signing in must fail without a secure store");
        } catch (const BoviraException &error) {
            QCOMPARE(error.message(), QStringLiteral("Armazenamento seguro indisponível."));
        }
        QVERIFY(!db::LocalDatabase::isOpen());
        QCOMPARE(m_generation, 0);
        QCOMPARE(m_fx->tokens.readDataOwner(), std::nullopt);
        // Looks through the names of the settings for "access", so that the token has not been put
        // into the plain settings file as a substitute.
        QVERIFY(!m_fx->settings.allKeys().join(QLatin1Char(' ')).contains(QLatin1String("access")));
    }

    // After a 401 the session stays as it was: no database, no data owner and no call of the
    // callback.
    void failedSignInOpensNothing()
    {
        m_fx->server.onJson("POST", "/auth/token/", 401, "{}");
        QVERIFY_THROWS_EXCEPTION(AuthException, test::runTask(m_session->login("pw", "bia")));
        QVERIFY(!db::LocalDatabase::isOpen());
        QCOMPARE(m_generation, 0);
        QCOMPARE(m_fx->tokens.readDataOwner(), std::nullopt);
    }

    void signOutBacksUpAndCloses()
    {
        // The file name of the backup holds the local time down to the millisecond, so the clock
        // is fixed to make the name predictable: 18:05:09.123 becomes "18-05-09-123".
        test::FixedClock clock(QDateTime(QDate(2025, 3, 7), QTime(18, 5, 9, 123), Qt::LocalTime));
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"R"})");
        test::runTask(m_session->login(QStringLiteral("pw"), QStringLiteral(" Maria.Silva ")));
        db::LocalDatabase::instance()->listFarms();
        m_fx->settings.setValue(TokenStore::kActiveFarmKey, "f1");
        // The next start shows the sign-in page or waits for the session by this.
        QVERIFY(m_fx->tokens.sessionLikelyKept());

        const LogoutResult result = test::runTask(m_session->logout());
        QVERIFY(!m_fx->tokens.sessionLikelyKept());
        const QString expected = QDir(BoviraPaths::autoBackupsDir()).filePath("auto_maria.silva_logout_2025-03-07T18-05-09-123.hbx");
        QCOMPARE(result.backupPath, std::optional(expected));
        QCOMPARE(result.backupFailure, std::nullopt);
        QVERIFY(QFile::exists(expected));
        QVERIFY(m_fx->secure.values.isEmpty());
        QVERIFY(!m_fx->settings.contains(TokenStore::kActiveFarmKey));
        QVERIFY(!db::LocalDatabase::isOpen());
        // The key of the last user is still readable after the database has closed, so
        // currentUserKey() does not tell whether anyone is signed in; isOpen() was checked above
        // for the database.
        QCOMPARE(db::LocalDatabase::currentUserKey(), QStringLiteral("maria.silva"));
        QCOMPARE(m_fx->tokens.readDataOwner(), std::nullopt);
        // One call came from the sign-in and one from the sign-out. Signing out again below still
        // adds a third, although there is nothing to close.
        QCOMPARE(m_generation, 2);

        // Nothing open: no archive, the rest as before.
        const LogoutResult second = test::runTask(m_session->logout());
        QCOMPARE(second.backupPath, std::nullopt);
        QCOMPARE(m_generation, 3);
    }

    // A sign-out whose automatic backup fails still signs out, and says why,
    // with the system's reason: the user hears that no backup was made. The
    // archives made before stay and nothing partial is left.
    void aSignOutWhoseBackupFailsSaysWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the disk full while the archive is written") << "full" << test::FileSizeQuota::refusal();
        // The copy of the database fails first: its reason in words, not
        // "not an error" read from a connection that holds none.
        QTest::newRow("the disk full while the database is copied")
            << "database"
            << QStringLiteral("Falha ao copiar o banco local: o arquivo passou do tamanho que o sistema permite");
        QTest::newRow("no folder for the backups") << "folder" << "Não foi possível criar a pasta";
    }

    void aSignOutWhoseBackupFailsSaysWhy()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"R"})");
        test::runTask(m_session->login(QStringLiteral("pw"), QStringLiteral("ana")));
        db::LocalDatabase::instance()->upsertFarm(db::FarmsCompanion{.id = "f1", .name = "Boa Vista"});
        // The folder's path is put together here because the branches below decide what stands at
        // it: a real folder with an earlier archive, or a plain file in its place.
        const QDir backups(QDir(BoviraPaths::publicHomeDir()).filePath(QStringLiteral("auto-backups")));
        // Optional because the limit may start only after the test's own large files are written.
        // Being a local, it is also lifted when a failed check leaves the function early.
        std::optional<test::FileSizeQuota> quota;
        if (fault == QLatin1String("full")) {
            QVERIFY(QDir().mkpath(backups.path()));
            QFile earlier(backups.filePath(QStringLiteral("auto_ana_exit_2025-03-07T18-05-09-123.hbx")));
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier archive");
            earlier.close();
            // A photo that does not fit: the archive outgrows the disk.
            QFile photo(QDir(db::LocalDatabase::photosDirectory()).filePath(QStringLiteral("big.jpg")));
            QVERIFY(photo.open(QIODevice::WriteOnly));
            // Pseudo-random bytes hardly compress, so 3 MiB of them cannot shrink below the 2 MiB
            // limit inside the archive. The fixed seed gives the same bytes on each run.
            QByteArray noise(3 << 20, Qt::Uninitialized);
            quint32 seed = 7;
            for (char &c : noise)
                c = char((seed = seed * 1103515245u + 12345u) >> 24);
            photo.write(noise);
            photo.close();
            quota.emplace(2 << 20);
        } else if (fault == QLatin1String("database")) {
            // A database larger than the disk has room for.
            const std::shared_ptr<db::AppDatabase> database = db::LocalDatabase::instance();
            // 3000 rows with 1024 characters of notes each come to about 3 MB, more than the 2 MiB
            // a file may have, so copying the database already fails. A single transaction keeps
            // the many inserts quick.
            const QString notes(1024, QLatin1Char('n'));
            database->transaction([&] {
                for (int i = 0; i < 3000; ++i)
                    database->upsertCattle(db::CattleCompanion{.id = QStringLiteral("c%1").arg(i), .farmId = "f1",
                                                               .uid = QStringLiteral("BR-%1").arg(i), .notes = notes});
            });
            quota.emplace(2 << 20);
        } else {
            // A plain file at the folder's path makes it impossible to create the folder there.
            QFile blocker(backups.path());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
        }
        // Taken after the fault is set up and compared after the sign-out. Hidden files are
        // included so that a temporary file left behind would show up too.
        const QStringList before = QDir(backups.path()).entryList(QDir::Files | QDir::Hidden);

        const LogoutResult result = test::runTask(m_session->logout());
        // Lifts the limit as soon as the sign-out is through, so that the checks and the test's
        // own output are not held to it.
        quota.reset();
        QCOMPARE(result.backupPath, std::nullopt);
        QVERIFY(result.backupFailure);
        QVERIFY2(result.backupFailure->contains(reason), qPrintable(*result.backupFailure));
        // The failed backup holds nothing else up: the database is closed and the tokens are gone,
        // as after a normal sign-out.
        QVERIFY(!db::LocalDatabase::isOpen());
        QVERIFY(m_fx->secure.values.isEmpty());
        QCOMPARE(QDir(backups.path()).entryList(QDir::Files | QDir::Hidden), before);
    }

    // Two accounts whose names make one file-name key: each finds its own
    // herd, photo folder and automatic backups, session after session.
    void accountsOfOneKeyKeepTheirOwnData()
    {
        test::FixedClock clock(QDateTime(QDate(2025, 3, 7), QTime(18, 5, 9, 123), Qt::LocalTime));
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"R"})");
        const QDir backups(BoviraPaths::autoBackupsDir());
        struct Step
        {
            QString typed;
            QString key;
            QStringList farmsFound;
            QString farmWritten;
        };
        // Trimmed and in lower case, both names turn into "a_b_x.com". The account that comes
        // first gets the plain key and the second one a key with a suffix. Steps three and four
        // sign in again with other capitals and must find f1 and f2 respectively, which shows that
        // case does not make a new account and that the suffix stays the same.
        const QList<Step> steps{
            {" a+b@x.com ", "a_b_x.com", {}, "f1"},
            {"a_b@x.com", "a_b_x.com_b6ee04c797", {}, "f2"},
            {"A+B@x.com", "a_b_x.com", {"f1"}, "f3"},
            {" A_B@X.com", "a_b_x.com_b6ee04c797", {"f2"}, "f4"},
        };
        QStringList archives;
        for (int i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            test::runTask(m_session->login(QStringLiteral("pw"), step.typed));
            QCOMPARE(db::LocalDatabase::currentUserKey(), step.key);
            QStringList found;
            for (const db::FarmRow &farm : db::LocalDatabase::instance()->listFarms())
                found << farm.id;
            // Compared before this step writes its own farm, so the list holds only what earlier
            // sessions of the same account left.
            QCOMPARE(found, step.farmsFound);
            db::LocalDatabase::instance()->upsertFarm(db::FarmsCompanion{.id = step.farmWritten, .name = step.typed});
            QCOMPARE(db::LocalDatabase::photosDirectory(), m_fx->root.filePath("photos/" + step.key));

            const LogoutResult result = test::runTask(m_session->logout());
            // The seconds follow the clock, which moves on by one per step: 09, 10, 11, 12.
            // Without that, steps one and three would share a key and a stamp and so a file name.
            const QString stamp = QStringLiteral("2025-03-07T18-05-%1-123").arg(9 + i, 2, 10, QLatin1Char('0'));
            archives << "auto_" + step.key + "_logout_" + stamp + ".hbx";
            QCOMPARE(result.backupPath, std::optional(backups.filePath(archives.last())));
            clock.advanceSecs(1);
        }
        archives.sort();
        // Compares the whole folder, so no archive may be missing, overwritten or extra. Both
        // sides are sorted by name.
        QCOMPARE(backups.entryList(QDir::Files, QDir::Name), archives);
    }

    // The second backup is asked for before the first has been waited for. Both callers get the
    // same path, there is one file, and its name carries the reason of the first call, so the
    // reason "exit" appears nowhere.
    void automaticBackupsRunOneAtATime()
    {
        m_fx->secure.values.insert(TokenStore::kUsernameKey, QStringLiteral("ana"));
        test::runTask(m_session->openExistingSession());
        db::LocalDatabase::instance()->listFarms();
        auto first = m_session->autoBackup(QStringLiteral("lifecycle"));
        auto second = m_session->autoBackup(QStringLiteral("exit"));
        const std::optional<QString> a = test::runTask(std::move(first));
        const std::optional<QString> b = test::runTask(std::move(second));
        QVERIFY(a);
        QCOMPARE(a, b);
        QCOMPARE(QDir(BoviraPaths::autoBackupsDir()).entryList(QDir::Files).size(), 1);
        QVERIFY(a->contains(QStringLiteral("_lifecycle_")));
    }

    // Characters outside the accepted set are dropped, not replaced: "Update!" loses its capital U
    // and the exclamation mark and leaves "pdate", while "log out_2-x" loses only the space and
    // keeps digit, underscore and hyphen.
    void reasonsAreCleaned()
    {
        const QDateTime when(QDate(2025, 3, 7), QTime(18, 5, 9, 123), Qt::LocalTime);
        QCOMPARE(SessionService::autoBackupFileName("ana", "Update!", when), QStringLiteral("auto_ana_pdate_2025-03-07T18-05-09-123.hbx"));
        QCOMPARE(SessionService::cleanReason(QStringLiteral("log out_2-x")), QStringLiteral("logout_2-x"));
    }

    // Each row gives the archives already there, the one just written, and those that pruning must
    // remove. The first two rows bring the user to 21 archives and expect one to go, which leaves
    // 20.
    void pruningKeepsTheNewestOfOneUser_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QStringList>("deleted");
        QStringList exits;
        // 19 exits, one update and the new file make 21. The one expected to go has the earliest
        // stamp, 2024-12-01; its reason gives it no extra protection.
        for (int i = 0; i < 19; ++i)
            exits << QStringLiteral("auto_ana_exit_2025-01-%1T10-00-00-000.hbx").arg(i + 1, 2, 10, QLatin1Char('0'));
        QTest::newRow("oldest exit goes, update stays")
            << (exits + QStringList{"auto_ana_update_2024-12-01T10-00-00-000.hbx"})
            << "auto_ana_exit_2025-02-01T10-00-00-000.hbx"
            << QStringList({"auto_ana_update_2024-12-01T10-00-00-000.hbx"});
        QStringList updates;
        // By plain name order "exit" sorts before "update", so a rule based on the whole file name
        // would take the new exit for the oldest. The stamp has to decide, and the update of
        // 2025-01-01 goes.
        for (int i = 0; i < 20; ++i)
            updates << QStringLiteral("auto_ana_update_2025-01-%1T10-00-00-000.hbx").arg(i + 1, 2, 10, QLatin1Char('0'));
        QTest::newRow("a fresh exit survives twenty updates")
            << updates << "auto_ana_exit_2025-02-01T10-00-00-000.hbx"
            << QStringList({"auto_ana_update_2025-01-01T10-00-00-000.hbx"});
        QStringList others;
        // These names also begin with "auto_ana_", but belong to the key "ana_b". Counting them
        // for "ana" would exceed the limit; counted properly, "ana" has two archives and nothing
        // is deleted, nor is the unrelated notes.txt.
        for (int i = 0; i < 25; ++i)
            others << QStringLiteral("auto_ana_b_exit_2025-01-%1T10-00-00-000.hbx").arg(i + 1, 2, 10, QLatin1Char('0'));
        QTest::newRow("another key's archives are not ours")
            << (others + QStringList{"auto_ana_exit_2024-01-01T10-00-00-000.hbx", "notes.txt"})
            << "auto_ana_exit_2025-02-01T10-00-00-000.hbx" << QStringList();
    }

    void pruningKeepsTheNewestOfOneUser()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, written);
        QFETCH(QStringList, deleted);
        const QDir folder(BoviraPaths::autoBackupsDir());
        for (const QString &name : existing + QStringList{written}) {
            // Empty files are enough, as the expected result depends on the names alone. The files
            // are created one right after the other, so their times on disk say nothing about the
            // stamps.
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        SessionService::pruneAutoBackups(folder.path(), QStringLiteral("ana"), folder.filePath(written));
        QStringList expected = existing + QStringList{written};
        for (const QString &name : deleted)
            expected.removeAll(name);
        expected.sort();
        QCOMPARE(folder.entryList(QDir::Files, QDir::Name), expected);
    }

    // Takes things down in the reverse order of init(): the session was built on the repository,
    // and both on the fixture. Qt Test calls this after a failed test as well.
    void cleanup()
    {
        m_session.reset();
        m_auth.reset();
        m_fx.reset();
    }
};

// Supplies a main() with a QCoreApplication, which gives the network code its event loop without
// needing a display. The .moc include below is required because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
