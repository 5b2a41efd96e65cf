/*
 * Exercises the Turnstile challenge widget, its error table and its helper program against a fake
 * script served from this same process. Page tests build a Form, which creates the widget through
 * the factory; the page fetches the script from ScriptServer, and the test then calls the recorded
 * callbacks through evaluate() and compares the tokens and errors that reached Form. The script
 * address is a process-wide setting: init() sets it before each row, cleanup() clears it, and a
 * test that needs another query sets it again before building its widget. Server, page callbacks
 * and test share one thread, so a wait has to keep the event loop turning.
 */
#include "ui/widgets/challenge_report.h"
#include "ui/widgets/turnstile_challenge.h"
#include "ui/widgets/turnstile_errors.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTestEventLoop>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <optional>

using namespace bovira;

namespace {

// WebEngine wants shared GL contexts before the application exists.
const bool kSharedContexts = [] {
    // This lambda runs during static initialisation, ahead of the main() from QTEST_MAIN that
    // constructs the QApplication. Moving the call into a test slot would make it too late.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

// A cap for waits on the web engine's own processes, which take many
// seconds to start when the machine runs the whole suite several times over.
constexpr int kTimeout = 60000;
// Holds no trailing punctuation, because what follows differs: failure() appends ": ", while codes
// of zero and below put a space and the number first.
const QString kPrefix = QStringLiteral("Falha na verificação de segurança");
// The origin the page must claim as its own. No test starts a server on this port; the script
// comes from ScriptServer on a different one.
const QString kOrigin = QStringLiteral("http://127.0.0.1:8000");

// A minimal HTTP/1.0 responder on 127.0.0.1: the fake Turnstile script at
// /api.js (any query), a connection dropped without an answer at /hang-up,
// 404 for the rest. Every request target is remembered.
class ScriptServer : public QTcpServer
{
public:
    // If the fixture cannot be opened, m_script stays empty and initTestCase() stops the run
    // through hasScript().
    ScriptServer()
    {
        QFile file(QStringLiteral(":/fixtures/fake_turnstile.js"));
        if (file.open(QIODevice::ReadOnly))
            m_script = file.readAll();
        // One newConnection signal may stand for several waiting sockets, so the loop drains the
        // queue until it returns null.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                // A request can arrive in pieces and fire readyRead more than once, so serve()
                // must be able to pick up where it stopped.
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                // Sockets handed out by the server are its children and would otherwise pile up
                // until the server itself is destroyed at the end of the run.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // With no port given the system picks a free one, so several runs on one machine do not
        // collide. url() reads the chosen port back.
        listen(QHostAddress::LocalHost);
    }

    bool hasScript() const { return !m_script.isEmpty(); }

    QUrl url(const QString &target) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(target));
    }

    // Full targets with their queries, in order of arrival. The server outlives the single tests,
    // so init() empties the list to let each row count its own requests.
    QStringList requests;

private:
    // Reads whole lines only and keeps its progress in the socket's "target" property: unset means
    // the request line is still to come, set means headers are being skipped. A partial line stays
    // in the socket's buffer until the next readyRead.
    void serve(QTcpSocket *socket)
    {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine().trimmed();
            if (!socket->property("target").isValid()) {
                // "GET /api.js?render=explicit HTTP/1.1" split at spaces gives the target at index
                // 1. A line without a space yields an empty value, which still marks the request
                // line as read.
                socket->setProperty("target", QString::fromLatin1(line.split(' ').value(1)));
                continue;
            }
            // After trimming, an empty line is the one that ends the headers; only then is the
            // request answered.
            if (!line.isEmpty())
                continue;
            // The target is recorded before the path is looked at, so dropped and unknown requests
            // are counted too.
            const QString target = socket->property("target").toString();
            requests.append(target);
            // Cutting the query lets "/api.js?render=explicit&at-once=callback:tok-1" be served as
            // "/api.js", while the page's script still sees its own full address.
            const QString path = target.section(u'?', 0, 0);
            if (path == QLatin1String("/hang-up")) {
                // Closes at once with nothing written, which Chromium reports as
                // net::ERR_EMPTY_RESPONSE; failedLoads() expects that very text.
                socket->abort();
                return;
            }
            const bool found = path == QLatin1String("/api.js");
            const QByteArray body = found ? m_script : QByteArray("not here");
            // Content-Length counts the bytes of the encoded body. The no-store header makes a
            // reload fetch the script again, and frameAfterFailureAndReload() relies on that when
            // it expects two requests.
            socket->write(QByteArray(found ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n")
                          + "Content-Type: " + (found ? "text/javascript" : "text/plain")
                          + "; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Unlike abort(), this lets the queued bytes go out before the connection closes. Each
            // connection carries a single answer.
            socket->disconnectFromHost();
            return;
        }
    }

    QByteArray m_script;
};

// Finds the view anywhere below the widget and gives null if there is none. evaluate() uses the
// page unchecked, so it needs a challenge that holds a view.
QWebEnginePage *pageOf(QWidget *challenge)
{
    auto *view = challenge->findChild<QWebEngineView *>();
    return view ? view->page() : nullptr;
}

// Waits in a real event loop, as QSignalSpy::wait does. WebEngine's browser
// side runs on this thread's event loop; QTest::qWaitFor's single pass and
// sleep between checks starves it and makes each page load take seconds.
bool waitUntil(const std::function<bool()> &done, int timeout = kTimeout)
{
    // The condition is tested before the deadline on every pass, so one that comes true during the
    // last slice still counts. A condition may itself call evaluate(), which waits on its own; the
    // outer deadline is not looked at until that inner wait returns.
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTestEventLoop().enterLoopMSecs(5);
    }
    return true;
}

// Runs JavaScript in the page and waits for its value.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // The callback shares ownership of the result, so an answer that arrives after the timeout
    // still has somewhere to go. The optional tells "no answer yet" apart from a script whose
    // value is undefined, which arrives as an invalid QVariant.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    // On timeout the caller gets a readable text instead of a value, so a failed comparison shows
    // why. Read as a number it gives 0.
    if (!waitUntil([&] { return result->has_value(); }))
        return QStringLiteral("<no answer from the page>");
    return **result;
}

// A form stand-in: the challenge above a label, in a shown window, with
// every report written down. afterReport runs after each one is noted.
struct Form
{
    // The callbacks capture this, so a Form has to stay where it was built; its QWidget member
    // already rules out copying.
    explicit Form(const QString &siteKey = QStringLiteral("1x00000000000000000000AA"),
                  const QString &origin = kOrigin, const QPalette &palette = QApplication::palette())
    {
        // Set before the factory runs, so the challenge is created under a parent that already has
        // the wanted colours. colours() reads the page background straight after construction.
        host.setPalette(palette);
        auto *layout = new QVBoxLayout(&host);
        // Without margins and spacing, the label's y position equals the height the challenge
        // takes up: 0 while it is hidden, 65 once it is shown.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Keeps the spare height of the 200 pixel window below both widgets instead of being
        // shared out between them.
        layout->setAlignment(Qt::AlignTop);
        ChallengeSetup setup{siteKey, origin,
                             [this](const QString &token) {
                                 // The report is noted before the hook runs, because the hook may
                                 // delete the challenge, as destroyedMidway() does.
                                 tokens.append(token);
                                 if (afterReport)
                                     afterReport();
                             },
                             [this](const QString &error) {
                                 errors.append(error);
                                 if (afterReport)
                                     afterReport();
                             }};
        challenge = turnstileChallengeFactory()(setup, &host);
        layout->addWidget(challenge);
        below = new QLabel(QStringLiteral("below"), &host);
        layout->addWidget(below);
        host.resize(400, 200);
        // A child of a window that is not shown reports isVisible() as false, so the visibility
        // checks mean something only after this call.
        host.show();
    }

    QWebEnginePage *page() const { return pageOf(challenge); }

    // Waits for the page to load and the fake to be asked for its widget.
    bool rendered()
    {
        // Needs a challenge that is shown after loading. Tests where a failure may already have
        // hidden it wait on the reports or on renderCount() instead. Each of the two waits has its
        // own full timeout.
        return waitUntil([this] { return challenge->isVisible(); }) && waitUntil([this] { return renderCount() > 0; });
    }

    // How often the page has asked the fake for a widget.
    int renderCount() const
    {
        // Before the script has run there is no fakeTurnstile object; the guard turns that into 0,
        // so the call can be polled from the start.
        return evaluate(page(), QStringLiteral("window.fakeTurnstile ? fakeTurnstile.renders.length : 0")).toInt();
    }

    // The page's reports travel in order; once a marker token sent after
    // the others has arrived, everything before it has too.
    bool settled()
    {
        // Uses the first widget's own token callback, so rendered() or an equal wait must have
        // succeeded before. The marker takes the same way as a real token and also triggers
        // afterReport.
        evaluate(page(), QStringLiteral("fakeTurnstile.renders[0].options.callback('settled')"));
        if (!waitUntil([this] { return tokens.contains(QLatin1String("settled")); }))
            return false;
        // Taken out again so that tests can compare the whole token list with what they expect.
        tokens.removeAll(QStringLiteral("settled"));
        return true;
    }

    QStringList tokens;
    QStringList errors;
    std::function<void()> afterReport;
    QWidget host; // last, so the challenge goes before what it reports into
    // Owned by host through the parent relation. The pointer is not cleared when a test deletes
    // the widget, so page(), rendered() and settled() must not be called after that.
    QWidget *challenge = nullptr;
    QLabel *below = nullptr;
};

// A loopback port nothing listens on.
quint16 closedPort()
{
    // The probe listens only long enough to be given a port number; its destructor closes the port
    // on return, after the number has been read.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The expected text for failures whose code is left out, such as 110200, which reads "Falha na
// verificação de segurança: Domain not allowed."
QString failure(const QString &description)
{
    return kPrefix + QStringLiteral(": ") + description;
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row;
// QFETCH finds the columns by name. init() and cleanup() surround each row, not only each
// function.
class TestTurnstileChallenge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A failure here keeps the other tests from running, so a missing fixture or an unopened port
    // shows up once rather than as a long timeout in each page test.
    void initTestCase()
    {
        QVERIFY(kSharedContexts);
        QVERIFY(m_server.isListening());
        QVERIFY(m_server.hasScript());
    }

    void init()
    {
        m_server.requests.clear();
        TurnstileChallenge::setScriptUrlForTesting(m_server.url(QStringLiteral("/api.js?render=explicit")));
    }

    // An empty URL brings back the default address, which scriptAddress() checks.
    void cleanup() { TurnstileChallenge::setScriptUrlForTesting(QUrl()); }

    // --- the error table ---------------------------------------------------

    void errorTable_data()
    {
        // Ranges are tested at their ends and just beyond: 101999 is still an initialisation
        // problem, 102000 already an invalid parameter. That catches a boundary shifted by one.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("description");
        // True when the failure must also take the widget off the form. Every code the table does
        // not know hides it.
        QTest::addColumn<bool>("hidesFrame");

        const QString initializing =
            QStringLiteral("There was a problem initializing Turnstile before a challenge could be started.");
        const QString invalidParameter =
            QStringLiteral("The visitor sent an invalid parameter as part of the challenge towards Turnstile.");
        const QString deprecated = QStringLiteral("Turnstile was invoked in a deprecated or invalid way.");
        const QString sitekey = QStringLiteral(
            "Turnstile was invoked with an invalid sitekey or a sitekey that is no longer active.");
        const QString timedOut =
            QStringLiteral("The visitor took too long to solve the challenge and the challenge timed out.");
        const QString outdated = QStringLiteral(
            "The visitor took too long to solve the interactive challenge and the challenge became outdated.");
        const QString internal = QStringLiteral("Internal Errors for Cloudflare Employees.");
        const QString unspecified =
            QStringLiteral("An unspecified error occurred in the visitor while they were solving a challenge.");
        const QString configuration = QStringLiteral("The configuration for Turnstile is incorrect or incomplete. "
                                                     "Check the site key, secret key, and domain setup.");
        const QString failedChallenge = QStringLiteral(
            "A visitor failed to solve a Turnstile Challenge. Also used by failing testing sitekey.");
        const QString unknown = QStringLiteral("unknown error");

        // The empty code gets a name of its own, so that its row can be told apart in the output
        // and selected on the command line.
        const auto row = [](const char *code, const QString &description, bool hides) {
            QTest::newRow(*code ? code : "empty") << QString::fromLatin1(code) << description << hides;
        };
        row("99999", unknown, true);
        row("100000", initializing, true);
        row("101999", initializing, true);
        row("102000", invalidParameter, false);
        row("104999", invalidParameter, false);
        row("105000", deprecated, true);
        row("105999", deprecated, true);
        row("106000", invalidParameter, false);
        row("106999", invalidParameter, false);
        row("107000", unknown, true);
        row("110099", unknown, true);
        // Exact codes, not ranges: 110100 and 110110 are known, but their neighbours 110101 and
        // 110111 fall back to the unknown error.
        row("110100", sitekey, true);
        row("110101", unknown, true);
        row("110110", sitekey, true);
        row("110111", unknown, true);
        row("110199", unknown, true);
        row("110200", QStringLiteral("Domain not allowed."), false);
        row("110201", unknown, true);
        row("110420", QStringLiteral("This error occurs when an unsupported or incorrectly formatted action is submitted."),
            true);
        row("110430",
            QStringLiteral("This error in Turnstile refers to an issue encountered when processing Custom Data "
                           "(cData). This error occurs when the cData provided does not adhere to the expected "
                           "format or contains invalid characters."),
            true);
        row("110500", QStringLiteral("The visitor is using an unsupported browser."), true);
        row("110510",
            QStringLiteral("The visitor provided an inconsistent user-agent throughout the process of solving Turnstile."),
            true);
        row("110599", unknown, true);
        // Two neighbouring ranges split 110600 to 119999: up to 110619 the challenge timed out,
        // from 110620 on it became outdated. Both leave the frame in place.
        row("110600", timedOut, false);
        row("110619", timedOut, false);
        row("110620", outdated, false);
        row("119999", outdated, false);
        // This range runs across the change of leading digit and ends at 200009; 200010 is an
        // exact code with a text of its own.
        row("120000", internal, true);
        row("200009", internal, true);
        row("200010", QStringLiteral("Some portion of Turnstile was accidentally cached."), true);
        row("200011", unknown, true);
        row("200099", unknown, true);
        // The apostrophe is the typographic one, U+2019. A plain ' in the table would fail the
        // comparison.
        row("200100", QStringLiteral("The visitor\u2019s clock is incorrect."), true);
        row("200101", unknown, true);
        row("299999", unknown, true);
        row("300000", unspecified, false);
        row("300999", unspecified, false);
        row("301000", unknown, true);
        row("399999", unknown, true);
        row("400000", configuration, true);
        row("400500", configuration, true);
        row("400999", configuration, true);
        row("401000", unknown, true);
        row("599999", unknown, true);
        row("600000", failedChallenge, false);
        row("600999", failedChallenge, false);
        row("601000", unknown, true);
        row("999999", unknown, true);
        // Text that is no known code must end as unknown. In particular "110200.5" and "110200abc"
        // must not be read as 110200, which would keep the frame, and the last row is too large
        // for a 64-bit integer.
        row("0", unknown, true);
        row("-1", unknown, true);
        row("abc", unknown, true);
        row("", unknown, true);
        row("110200.5", unknown, true);
        row("110200abc", unknown, true);
        row("99999999999999999999999", unknown, true);
    }

    void errorTable()
    {
        QFETCH(QString, code);
        QFETCH(QString, description);
        QFETCH(bool, hidesFrame);
        const TurnstileFailure failure = describeTurnstileError(code);
        QCOMPARE(failure.description, description);
        QCOMPARE(failure.hidesFrame, hidesFrame);
    }

    void failureText_data()
    {
        // The number appears in the text only for codes of zero and below; the rows for 0 and 1
        // sit on either side of that limit. "abc" and the empty code print no number either, so a
        // failed conversion must not be mistaken for a real 0.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("text");
        QTest::newRow("-1") << "-1" << "net::ERR_FAILED" << kPrefix + QStringLiteral(" -1: net::ERR_FAILED");
        QTest::newRow("0") << "0" << "unknown error" << kPrefix + QStringLiteral(" 0: unknown error");
        QTest::newRow("-404") << "-404" << "gone" << kPrefix + QStringLiteral(" -404: gone");
        QTest::newRow("1") << "1" << "unknown error" << kPrefix + QStringLiteral(": unknown error");
        QTest::newRow("110200") << "110200" << "Domain not allowed." << failure(QStringLiteral("Domain not allowed."));
        QTest::newRow("not a number") << "abc" << "unknown error" << failure(QStringLiteral("unknown error"));
        QTest::newRow("empty code") << "" << "unknown error" << failure(QStringLiteral("unknown error"));
    }

    void failureText()
    {
        QFETCH(QString, code);
        QFETCH(QString, description);
        QFETCH(QString, text);
        QCOMPARE(turnstileFailureText(code, description), text);
    }

    void scriptAddress()
    {
        // init() has already installed this address, so the first comparison checks the override
        // and the second the default that an empty URL restores.
        const QUrl local = m_server.url(QStringLiteral("/api.js?render=explicit"));
        QCOMPARE(TurnstileChallenge::scriptUrl(), local);
        TurnstileChallenge::setScriptUrlForTesting(QUrl());
        QCOMPARE(TurnstileChallenge::scriptUrl(),
                 QUrl(QStringLiteral("https://challenges.cloudflare.com/turnstile/v0/api.js?render=explicit")));
    }

    // --- the page ----------------------------------------------------------

    void renderOptions_data()
    {
        QTest::addColumn<QString>("siteKey");
        QTest::addColumn<QString>("origin");
        QTest::newRow("loopback server") << "1x00000000000000000000AA" << kOrigin;
        // Names under .invalid do not resolve, so this row passes only if the page takes on the
        // origin without fetching anything from it.
        QTest::newRow("named server") << "0x4AAAAAAAB-cDeF" << "http://api.bovira.invalid:8080";
        // Put unescaped into an inline script, this key would end the script element, a string
        // literal or an escape early. It has to come back from the page character for character,
        // the accented letter included.
        QTest::newRow("key with markup and quotes")
            << "</script><!-- \"a\" 'b' \\ \u00e9 ${x}" << "http://localhost:8123";
    }

    void renderOptions()
    {
        QFETCH(QString, siteKey);
        QFETCH(QString, origin);
        Form form(siteKey, origin);
        QVERIFY(form.rendered());

        QCOMPARE(evaluate(form.page(), QStringLiteral("location.origin")).toString(), origin);
        QCOMPARE(evaluate(form.page(), QStringLiteral("document.baseURI")).toString(), origin + u'/');
        // Exactly one request, with its query intact: the page loads the script once.
        QCOMPARE(m_server.requests, QStringList{QStringLiteral("/api.js?render=explicit")});

        // Compared as a whole, so an option that is added, lost or of another type fails: 8000
        // must be a number and false a boolean, not strings.
        const QJsonObject expected{
            {QStringLiteral("sitekey"), siteKey},
            {QStringLiteral("action"), QString()},
            {QStringLiteral("cData"), QString()},
            {QStringLiteral("theme"), QStringLiteral("auto")},
            {QStringLiteral("size"), QStringLiteral("normal")},
            {QStringLiteral("language"), QStringLiteral("auto")},
            {QStringLiteral("retry"), QStringLiteral("auto")},
            {QStringLiteral("retry-interval"), 8000},
            {QStringLiteral("refresh-expired"), QStringLiteral("auto")},
            {QStringLiteral("refresh-timeout"), QStringLiteral("auto")},
            {QStringLiteral("feedback-enabled"), false},
        };
        const QString json =
            evaluate(form.page(), QStringLiteral("JSON.stringify(fakeTurnstile.renders[0].options)")).toString();
        QCOMPARE(QJsonDocument::fromJson(json.toUtf8()).object(), expected);
        // JSON.stringify leaves functions out, so the callbacks are missing from the comparison
        // above and are checked here by their type.
        QCOMPARE(evaluate(form.page(), QStringLiteral("['callback', 'expired-callback', 'error-callback']"
                                                      ".map(n => typeof fakeTurnstile.renders[0].options[n]).join()"))
                     .toString(),
                 QStringLiteral("function,function,function"));
        // In JavaScript && yields its last operand when the first is true. The result is therefore
        // the element's id if it sits directly in the body, and false otherwise.
        QCOMPARE(evaluate(form.page(), QStringLiteral("fakeTurnstile.renders[0].element.parentNode === document.body"
                                                      " && fakeTurnstile.renders[0].element.id")),
                 QVariant(QStringLiteral("challenge")));

        // One widget, also once the reports have gone back and forth.
        QVERIFY(form.settled());
        QCOMPARE(form.renderCount(), 1);
    }

    void reports_data()
    {
        // Each script runs with o bound to the options the page gave the fake; reports() supplies
        // the function around it.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<bool>("visible");

        const QString domain = failure(QStringLiteral("Domain not allowed."));
        const QString sitekey = failure(QStringLiteral(
            "Turnstile was invoked with an invalid sitekey or a sitekey that is no longer active."));
        QTest::newRow("token") << "o.callback('tok-1')" << QStringList{"tok-1"} << QStringList{} << true;
        // An empty token from the page is dropped, because an empty string in the token list
        // stands for expiry, as the next row shows.
        QTest::newRow("empty token") << "o.callback('')" << QStringList{} << QStringList{} << true;
        // QStringList{""} is a list with one empty token and differs from QStringList{}, which
        // expects no report at all.
        QTest::newRow("expired") << "o['expired-callback']()" << QStringList{""} << QStringList{} << true;
        QTest::newRow("token, expiry, new token")
            << "o.callback('tok-1'); o['expired-callback'](); o.callback('tok-2')"
            << QStringList{"tok-1", "", "tok-2"} << QStringList{} << true;
        QTest::newRow("domain not allowed")
            << "o['error-callback']('110200')" << QStringList{} << QStringList{domain} << true;
        QTest::newRow("invalid site key")
            << "o['error-callback']('110100')" << QStringList{} << QStringList{sitekey} << false;
        // The callback also has to accept a number. 600010 lies between 600000 and 600999, so the
        // frame stays.
        QTest::newRow("code given as a number")
            << "o['error-callback'](600010)" << QStringList{}
            << QStringList{failure(QStringLiteral(
                   "A visitor failed to solve a Turnstile Challenge. Also used by failing testing sitekey."))}
            << true;
        QTest::newRow("code not a number")
            << "o['error-callback']('oops')" << QStringList{} << QStringList{failure(QStringLiteral("unknown error"))}
            << false;
        // A failure does not stop later tokens. The two kinds go into separate lists, so their
        // order relative to each other is not compared.
        QTest::newRow("failure then token")
            << "o['error-callback']('110200'); o.callback('tok-3')" << QStringList{"tok-3"} << QStringList{domain}
            << true;
    }

    void reports()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, errors);
        QFETCH(bool, visible);
        Form form;
        QVERIFY(form.rendered());
        QVERIFY(form.tokens.isEmpty());

        evaluate(form.page(), QStringLiteral("(function (o) { ") + script
                                  + QStringLiteral("; })(fakeTurnstile.renders[0].options)"));
        QVERIFY(form.settled());
        QCOMPARE(form.tokens, tokens);
        QCOMPARE(form.errors, errors);
        // settled() has sent its marker token by now, so this also checks that a token arriving
        // after a hiding failure does not show the frame again.
        QCOMPARE(form.challenge->isVisible(), visible);
    }

    void errorCallbackClaimsTheError()
    {
        Form form;
        QVERIFY(form.rendered());
        // A true return value tells Turnstile that the page has handled the error itself.
        QCOMPARE(evaluate(form.page(), QStringLiteral("fakeTurnstile.renders[0].options['error-callback']('300010')")),
                 QVariant(true));
        // The return value comes straight from the page, while the report reaches Form by a
        // separate way and may arrive later, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(form.errors.size(), 1, kTimeout);
    }

    // A frame hidden by a failure is not brought back by a later load of
    // the page; one that stayed is still there.
    void frameAfterFailureAndReload_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("visible");
        QTest::newRow("hiding failure") << "110100" << false;
        QTest::newRow("failure that keeps the frame") << "110200" << true;
    }

    void frameAfterFailureAndReload()
    {
        QFETCH(QString, code);
        QFETCH(bool, visible);
        Form form;
        QVERIFY(form.rendered());
        evaluate(form.page(), QStringLiteral("fakeTurnstile.renders[0].options['error-callback']('%1')").arg(code));
        QVERIFY(form.settled());
        QCOMPARE(form.errors.size(), 1);
        QCOMPARE(form.challenge->isVisible(), visible);

        // Attached before the reload is triggered, so its end cannot be missed.
        QSignalSpy loaded(form.page(), &QWebEnginePage::loadFinished);
        form.page()->triggerAction(QWebEnginePage::Reload);
        QVERIFY(loaded.wait(kTimeout));
        QCOMPARE(loaded.first().first().toBool(), true);
        // The reloaded page starts with a new fake, so the count is 1 again, not 2. Waiting for
        // loadFinished first matters: the old page's count was 1 as well and would satisfy this at
        // once. rendered() would not do here, as a hidden challenge stays hidden.
        QVERIFY(waitUntil([&] { return form.renderCount() == 1; }));
        QCOMPARE(m_server.requests.size(), 2);
        QVERIFY(form.settled());
        QCOMPARE(form.challenge->isVisible(), visible);
        // The failure from before the reload is neither repeated nor joined by a new one.
        QCOMPARE(form.errors.size(), 1);
    }

    // Answers given from inside render(), while the page may still be loading.
    void reportsDuringRender_data()
    {
        // Each at-once entry names a callback and, after the colon, the argument to call it with.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<bool>("visible");
        QTest::newRow("token") << "at-once=callback:tok-1" << QStringList{"tok-1"} << QStringList{} << true;
        QTest::newRow("hiding failure")
            << "at-once=error-callback:110500" << QStringList{}
            << QStringList{failure(QStringLiteral("The visitor is using an unsupported browser."))} << false;
        QTest::newRow("failure that keeps the frame")
            << "at-once=error-callback:300030" << QStringList{}
            << QStringList{failure(QStringLiteral(
                   "An unspecified error occurred in the visitor while they were solving a challenge."))}
            << true;
    }

    void reportsDuringRender()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, errors);
        QFETCH(bool, visible);
        // Replaces the address from init() and has to come before Form, whose constructor creates
        // the widget.
        TurnstileChallenge::setScriptUrlForTesting(m_server.url(QStringLiteral("/api.js?render=explicit&") + query));
        Form form;
        QSignalSpy loaded(form.page(), &QWebEnginePage::loadFinished);
        // Each row expects one report of either kind, so the sum reaches 1 whichever callback the
        // fake used.
        QTRY_COMPARE_WITH_TIMEOUT(form.tokens.size() + form.errors.size(), 1, kTimeout);
        // The load may finish after the report. Waiting for both lets the visibility check below
        // prove that a finished load does not undo a hiding failure.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kTimeout);
        QCOMPARE(loaded.first().first().toBool(), true);
        QVERIFY(form.settled());
        QCOMPARE(form.tokens, tokens);
        QCOMPARE(form.errors, errors);
        QCOMPARE(form.challenge->isVisible(), visible);
    }

    // --- the frame ---------------------------------------------------------

    void frameTakesNoRoomUntilLoaded()
    {
        Form form;
        // Applies the layout now instead of waiting for the posted layout event, so the positions
        // read next are current.
        form.host.layout()->activate();
        QVERIFY(!form.challenge->isVisible());
        QCOMPARE(form.below->y(), 0);

        QVERIFY(form.rendered());
        form.host.layout()->activate();
        const QSize frame(300, 65);
        QCOMPARE(form.challenge->size(), frame);
        QCOMPARE(form.challenge->findChild<QWebEngineView *>()->size(), frame);
        QCOMPARE(form.below->y(), frame.height());
        // The page's own viewport must match the frame, so that the widget is neither scaled nor
        // cut off.
        QCOMPARE(evaluate(form.page(), QStringLiteral("window.innerWidth + 'x' + window.innerHeight")).toString(),
                 QStringLiteral("300x65"));
    }

    void colours_data()
    {
        // Lightness runs from 0 to 255 and dark means below 128. The greys lie close to the limit
        // on both sides: 0x90 is 144 and counts as light, 0x60 is 96 and counts as dark.
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light system") << QColor(0xf5, 0xf5, 0xf5) << false;
        QTest::newRow("dark system") << QColor(0x20, 0x21, 0x24) << true;
        QTest::newRow("mid grey, light side") << QColor(0x90, 0x90, 0x90) << false;
        QTest::newRow("mid grey, dark side") << QColor(0x60, 0x60, 0x60) << true;
    }

    void colours()
    {
        QFETCH(QColor, window);
        QFETCH(bool, dark);
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, window);
        Form form(QStringLiteral("1x00000000000000000000AA"), kOrigin, palette);
        // Checked before anything has loaded, so the view has the right shade from the start.
        QCOMPARE(form.page()->backgroundColor().lightness() < 128, dark);
        QVERIFY(form.rendered());

        // Turns "rgb(32, 33, 36)" into "32,33,36". A transparent body would read "rgba(0, 0, 0,
        // 0)" and give four numbers, which the size check below catches.
        const QStringList rgb =
            evaluate(form.page(), QStringLiteral("getComputedStyle(document.body).backgroundColor.match(/\\d+/g).join()"))
                .toString()
                .split(u',');
        QCOMPARE(rgb.size(), 3);
        const QColor body(rgb.at(0).toInt(), rgb.at(1).toInt(), rgb.at(2).toInt());
        QCOMPARE(body.lightness() < 128, dark);
        QCOMPARE(body, form.page()->backgroundColor());
        QCOMPARE(evaluate(form.page(), QStringLiteral("getComputedStyle(document.documentElement).colorScheme")),
                 QVariant(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }

    // The main document replaced by one that cannot be had.
    void failedLoads_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("connection dropped")
            << m_server.url(QStringLiteral("/hang-up")) << QStringList{kPrefix + " -1: net::ERR_EMPTY_RESPONSE"};
        // The server does answer here, with a 404 and a short body, yet it must still count as a
        // failed load.
        QTest::newRow("not found") << m_server.url(QStringLiteral("/missing"))
                                   << QStringList{kPrefix + " -1: No webpage was found for the web address:"};
        // A refused connection hides the frame like the other rows but must produce no error
        // report.
        QTest::newRow("connection refused")
            << QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())) << QStringList{};
    }

    void failedLoads()
    {
        QFETCH(QUrl, url);
        QFETCH(QStringList, errors);
        Form form;
        // Heard after the view's own handler, which was connected first.
        bool failed = false;
        connect(form.page(), &QWebEnginePage::loadingChanged, this, [&failed](const QWebEngineLoadingInfo &info) {
            failed = failed || info.status() == QWebEngineLoadingInfo::LoadFailedStatus;
        });
        // Sends the page elsewhere right after construction, so the failure concerns the main
        // document and not the script inside it.
        form.page()->load(url);
        QTRY_VERIFY_WITH_TIMEOUT(failed, kTimeout);
        QCOMPARE(form.errors, errors);
        QVERIFY(form.tokens.isEmpty());
        QVERIFY(!form.challenge->isVisible());
    }

    // --- lifetime ----------------------------------------------------------

    void destroyedMidway_data()
    {
        // The "when" column names the moment of deletion. "constructed" matches none of the waits
        // in the test, so that widget goes without the test having waited for anything.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QStringList>("tokens");
        QTest::newRow("right after construction") << "" << "constructed" << QStringList{};
        QTest::newRow("once loading started") << "" << "started" << QStringList{};
        QTest::newRow("once the script is asked for") << "" << "requested" << QStringList{};
        // The fake calls both callbacks from inside render(), and the widget is deleted while the
        // first report is being delivered. The second must then not arrive.
        QTest::newRow("from the token callback, a failure still on its way")
            << "at-once=callback:tok-1&at-once=error-callback:110200" << "report" << QStringList{"tok-1"};
    }

    void destroyedMidway()
    {
        QFETCH(QString, query);
        QFETCH(QString, when);
        QFETCH(QStringList, tokens);
        TurnstileChallenge::setScriptUrlForTesting(m_server.url(QStringLiteral("/api.js?render=explicit&") + query));
        Form form;
        // QPointers clear themselves when their object is destroyed, which lets the checks below
        // see that both widget and page are gone.
        QPointer<QWidget> challenge = form.challenge;
        QPointer<QWebEnginePage> page = form.page();
        bool reported = false;
        form.afterReport = [&] {
            reported = true;
            if (when == QLatin1String("report"))
                delete challenge.data();
        };

        if (when == QLatin1String("started")) {
            QSignalSpy started(page.data(), &QWebEnginePage::loadStarted);
            QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), kTimeout);
        } else if (when == QLatin1String("requested")) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_server.requests.isEmpty(), kTimeout);
        } else if (when == QLatin1String("report")) {
            QTRY_VERIFY_WITH_TIMEOUT(reported, kTimeout);
        }
        // In the "report" row the callback has already deleted the widget; the pointer is null
        // then and the delete does nothing.
        delete challenge.data();
        QVERIFY(challenge.isNull());
        // The page has to go together with the widget, not at some later turn of the event loop.
        QVERIFY(page.isNull());

        // Whatever was still travelling has nobody to reach any more.
        QTest::qWait(200);
        QCOMPARE(form.tokens, tokens);
        QVERIFY(form.errors.isEmpty());
    }

    // --- the helper program ------------------------------------------------

    // bovira-challenge shows the view in a process of its own: its reports
    // come as lines on its standard output, and it ends when its standard
    // input closes.
    void helperProgram_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("embed");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<bool>("shown");
        QTest::newRow("token") << "at-once=callback:tok-1" << false << QStringList{"tok-1"} << QStringList{} << true;
        QTest::newRow("token, expiry")
            << "at-once=callback:tok-1&at-once=expired-callback:" << false << QStringList{"tok-1", ""}
            << QStringList{} << true;
        QTest::newRow("failure that keeps the frame")
            << "at-once=error-callback:110200" << false << QStringList{}
            << QStringList{failure(QStringLiteral("Domain not allowed."))} << true;
        QTest::newRow("failure that hides the frame")
            << "at-once=error-callback:110500" << false << QStringList{}
            << QStringList{failure(QStringLiteral("The visitor is using an unsupported browser."))} << false;
        QTest::newRow("embedded window") << "at-once=callback:tok-2" << true << QStringList{"tok-2"}
                                         << QStringList{} << true;
    }

    void helperProgram()
    {
        QFETCH(QString, query);
        QFETCH(bool, embed);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, errors);
        QFETCH(bool, shown);

        QProcess helper;
        // The helper's error output goes straight to the test's own, leaving standard output to
        // the report lines alone.
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The helper is another process, so the address set in this one does not reach it and has
        // to be passed as an argument. Its script is still served by m_server here.
        QStringList arguments{QStringLiteral("--site-key"), QStringLiteral("1x00000000000000000000AA"),
                              QStringLiteral("--origin"), kOrigin, QStringLiteral("--scheme"),
                              QStringLiteral("dark"), QStringLiteral("--script-url"),
                              m_server.url(QStringLiteral("/api.js?render=explicit&") + query).toString()};
        if (embed)
            arguments << QStringLiteral("--embed");
        QStringList gotTokens;
        QStringList gotErrors;
        QList<ChallengeReport> frames;
        QStringList unreadable;
        // A line that is only partly there stays in the process buffer until the rest arrives.
        // Lines that do not parse are kept, so that stray output fails the test instead of
        // vanishing.
        const auto read = [&] {
            while (helper.canReadLine()) {
                const QByteArray line = helper.readLine();
                const std::optional<ChallengeReport> report = ChallengeReport::fromLine(line);
                if (!report)
                    unreadable.append(QString::fromUtf8(line));
                else if (report->kind == ChallengeReport::Kind::Token)
                    gotTokens.append(report->text);
                else if (report->kind == ChallengeReport::Kind::Error)
                    gotErrors.append(report->text);
                else
                    frames.append(*report);
            }
        };
        connect(&helper, &QProcess::readyReadStandardOutput, this, read);
        helper.start(QStringLiteral(BOVIRA_CHALLENGE_PROGRAM), arguments);
        // Searches from the end and skips window reports. Without any frame report the frame
        // counts as not shown.
        const auto lastFrameShown = [&] {
            for (qsizetype i = frames.size() - 1; i >= 0; --i) {
                if (frames.at(i).kind == ChallengeReport::Kind::Frame)
                    return frames.at(i).shown;
            }
            return false;
        };
        // Waits for the number of reports, not their content, so a wrong or surplus report ends
        // the wait and fails in the comparisons below rather than by timeout.
        QVERIFY(waitUntil([&] {
            return gotTokens.size() + gotErrors.size() >= tokens.size() + errors.size()
                && (!shown || lastFrameShown());
        }));
        // Having reported, the helper must stay alive until its input is closed.
        QCOMPARE(helper.state(), QProcess::Running);

        helper.closeWriteChannel();
        QVERIFY(waitUntil([&] { return helper.state() == QProcess::NotRunning; }));
        // Collects lines that are still buffered once the process has ended, before the final
        // lists are compared.
        read();
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(unreadable, QStringList{});
        QCOMPARE(gotTokens, tokens);
        QCOMPARE(gotErrors, errors);
        QCOMPARE(lastFrameShown(), shown);
        // The window to embed comes before the frame is shown, and only
        // when asked for.
        const bool anyWindow = std::any_of(frames.cbegin(), frames.cend(), [](const ChallengeReport &report) {
            return report.kind == ChallengeReport::Kind::Window;
        });
        QCOMPARE(anyWindow, embed);
        if (embed) {
            QCOMPARE(frames.first().kind, ChallengeReport::Kind::Window);
            // Zero is no usable window id, so the embedding side must be given something else.
            QVERIFY(frames.first().window != 0);
        }
    }

private:
    // Lives as long as the test object, so the port stays the same for all tests and the addresses
    // built in failedLoads_data() remain valid when the rows run.
    ScriptServer m_server;
};

// Generates the main() that creates the application and runs the slots above. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTurnstileChallenge)

#include "tst_turnstile_challenge.moc"
