/*
 * Runs HelperChallenge, a view around a separate helper process, against shell scripts that take
 * the helper's place. Form writes the script, hosts the view in a small window and collects the
 * tokens and errors the view hands to its callbacks. JSON lines printed by the script become
 * callbacks or show and hide the frame, while a malformed line or an exit ends in a single error
 * text. Reports arrive through the event loop, so a test builds a Form, calls start(), waits with
 * a QTRY macro and only then compares. The scripts need /bin/sh and the process checks read /proc.
 */
#include "ui/widgets/helper_challenge.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace bovira;

namespace {

// Stays above the three texts built from it: constants in one source file are initialised in the
// order they are written.
const QString kPrefix = QStringLiteral("Falha na verificação de segurança -2: ");
const QString kUnreadable = kPrefix + QStringLiteral("The verification window sent an unreadable report.");
const QString kClosed = kPrefix + QStringLiteral("The verification window closed unexpectedly.");
const QString kNotStarted = kPrefix + QStringLiteral("The verification window could not be started.");
const QString kSiteKey = QStringLiteral("1x00000000000000000000AA");
const QString kOrigin = QStringLiteral("http://127.0.0.1:8000");

// The helper's lines as the tests write them into a stand-in's script.
const char kShown[] = "{\"frame\":\"shown\"}";
const char kHidden[] = "{\"frame\":\"hidden\"}";

// A child that has ended keeps its /proc entry until its parent collects its exit status, so this
// turns true only once the process has ended and been reaped.
bool processGone(qint64 pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// A stand-in for bovira-challenge: a shell script that notes its arguments,
// prints the given lines and then does what `ending` says ("exec cat" waits
// for its standard input to close, as the real helper does).
struct Form
{
    // Each line is put between single quotes in the script, so a line must not contain a single
    // quote itself.
    explicit Form(const QList<QByteArray> &lines, const QByteArray &ending = "exec cat",
                  const QPalette &palette = QApplication::palette())
    {
        program = dir.filePath(QStringLiteral("helper.sh"));
        // The arguments go, one per line, into a file named after the script with ".args" added,
        // where arguments() looks for them. This happens before any report is printed, so once a
        // report has arrived the file is complete.
        QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";
        for (const QByteArray &line : lines)
            script += "printf '%s\\n' '" + line + "'\n";
        script += ending + '\n';
        QFile file(program);
        // The owner's execute bit lets the script be started as a program. The file is flushed and
        // closed when the constructor ends, so a later start() finds the whole script.
        if (file.open(QIODevice::WriteOnly) && file.write(script) == script.size())
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Set before start() creates the view as a child of the host, so the view has these
        // colours from the beginning.
        host.setPalette(palette);
        layout = new QVBoxLayout(&host);
        // Without margins or spacing, and aligned to the top, a widget's y equals the height taken
        // up above it. frameTakesNoRoomUntilLoaded() relies on that.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->setAlignment(Qt::AlignTop);
        host.resize(400, 200);
        // A child counts as visible only while its window is shown, so without this each
        // isVisible() check on the view would be false.
        host.show();
    }

    void start(const QString &programPath = {})
    {
        // The callbacks hold this Form's address, so the Form has to stay where it is and outlive
        // the view.
        ChallengeSetup setup{kSiteKey, kOrigin, [this](const QString &token) { tokens.append(token); },
                             [this](const QString &error) { errors.append(error); }};
        // An empty path means the Form's own script; helperMissing() passes a path where no file
        // exists.
        challenge = new HelperChallenge(setup, programPath.isEmpty() ? program : programPath, &host);
        layout->addWidget(challenge);
    }

    // Gives 0 when the view is gone, when it has no process, or when the process is not running,
    // so tests can wait for a value other than 0.
    qint64 pid() const { return challenge && challenge->process() ? challenge->process()->processId() : 0; }

    QStringList arguments() const
    {
        QFile file(program + QStringLiteral(".args"));
        // The file appears only once the script has run, so an early call gives an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Removes the script and its argument file when the Form goes. As the first member it is
    // destroyed last, after the host and the view with its process.
    QTemporaryDir dir;
    QString program;
    QStringList tokens;
    QStringList errors;
    QWidget host; // last, so the challenge goes before what it reports into
    QVBoxLayout *layout = nullptr;
    // Becomes null by itself when the view is deleted, by the host or by a test, which is why
    // pid() can ask it at any time.
    QPointer<HelperChallenge> challenge;
};

} // namespace

// Several cases expect the offscreen platform, where no foreign window is embedded: the extra --at
// argument and the ignored window report depend on it.
class TestHelperChallenge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Reports come through unchanged; a last token marks the end of them.
    void reports_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<bool>("visible");

        QTest::newRow("token") << QList<QByteArray>{kShown, "{\"token\":\"tok-1\"}"} << QStringList{"tok-1"}
                               << QStringList{} << true;
        // The empty token is passed on like the others and not dropped, so the form learns that
        // the first one no longer counts.
        QTest::newRow("token, expiry, new token")
            << QList<QByteArray>{kShown, "{\"token\":\"tok-1\"}", "{\"token\":\"\"}", "{\"token\":\"tok-2\"}"}
            << QStringList{"tok-1", "", "tok-2"} << QStringList{} << true;
        QTest::newRow("text as sent") << QList<QByteArray>{kShown, "{\"token\":\"a\\\"b\\u00e9\\\\c d\"}"}
                                      << QStringList{QStringLiteral("a\"b\u00e9\\c d")} << QStringList{} << true;
        QTest::newRow("failure that keeps the frame")
            << QList<QByteArray>{kShown, "{\"error\":\"Falha: Domain not allowed.\"}"} << QStringList{}
            << QStringList{"Falha: Domain not allowed."} << true;
        // An error report alone leaves the frame as it is, as the row above shows; here the
        // separate hidden report takes it away.
        QTest::newRow("failure that hides the frame")
            << QList<QByteArray>{kShown, kHidden, "{\"error\":\"Falha: unknown error\"}"} << QStringList{}
            << QStringList{"Falha: unknown error"} << false;
        QTest::newRow("never loaded") << QList<QByteArray>{"{\"error\":\"Falha -1: net::ERR_FAILED\"}"}
                                      << QStringList{} << QStringList{"Falha -1: net::ERR_FAILED"} << false;
        // Offscreen no window is embedded: a window report is ignored.
        QTest::newRow("window elsewhere") << QList<QByteArray>{"{\"window\":\"4194305\"}", kShown}
                                          << QStringList{} << QStringList{} << true;
    }

    // The helper's window is embedded wherever the platform takes another
    // program's window (the product's Windows among them), and opens on its
    // own elsewhere.
    void embedsWhereThePlatformCan_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("embeds");
        QTest::newRow("Windows") << "windows" << true;
        QTest::newRow("X11") << "xcb" << true;
        QTest::newRow("macOS") << "cocoa" << true;
        QTest::newRow("Wayland") << "wayland" << false;
        QTest::newRow("offscreen") << "offscreen" << false;
        QTest::newRow("framebuffer") << "eglfs" << false;
        QTest::newRow("minimal") << "minimal" << false;
    }

    void embedsWhereThePlatformCan()
    {
        QFETCH(QString, platform);
        QFETCH(bool, embeds);
        // The function takes the name of a Qt platform plugin, so every platform can be checked
        // from whichever one the tests run on.
        QCOMPARE(HelperChallenge::platformEmbedsForeignWindows(platform), embeds);
    }

    void reports()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, errors);
        QFETCH(bool, visible);
        // Reports are handled in order, so once "settled" has arrived all the lines before it have
        // been dealt with. It is removed again before the comparison.
        Form form(lines + QList<QByteArray>{"{\"token\":\"settled\"}"});
        form.start();
        QVERIFY(!form.challenge->isVisible());
        QTRY_VERIFY(form.tokens.contains(QLatin1String("settled")));
        form.tokens.removeLast();
        QCOMPARE(form.tokens, tokens);
        QCOMPARE(form.errors, errors);
        QCOMPARE(form.challenge->isVisible(), visible);
        QVERIFY(form.challenge->process());
        // None of these reports, errors included, ends the helper: the script still waits in cat.
        QCOMPARE(form.challenge->process()->state(), QProcess::Running);
    }

    // A helper that fails or talks nonsense ends as one failure text, its
    // frame hidden and its process gone.
    void helperFailures_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QString>("error");

        // Even exit code 0 is a failure, because the helper is expected to run for as long as the
        // view does.
        QTest::newRow("exits at once") << QList<QByteArray>{} << QByteArray("exit 0") << QStringList{} << kClosed;
        QTest::newRow("exits with an error after loading")
            << QList<QByteArray>{kShown} << QByteArray("exit 3") << QStringList{} << kClosed;
        QTest::newRow("killed") << QList<QByteArray>{kShown} << QByteArray("kill -9 $$") << QStringList{} << kClosed;
        // Output written just before the exit is still read, so the token arrives and the closing
        // error follows it.
        QTest::newRow("last words still count")
            << QList<QByteArray>{kShown, "{\"token\":\"tok-1\"}"} << QByteArray("exit 0") << QStringList{"tok-1"}
            << kClosed;
        // The last piece has no line break, so it never becomes a report, although its JSON is
        // complete.
        QTest::newRow("unfinished line at exit")
            << QList<QByteArray>{kShown} << QByteArray("printf '%s' '{\"token\":\"tok-1\"}'; exit 0")
            << QStringList{} << kClosed;
        QTest::newRow("not JSON") << QList<QByteArray>{kShown, "token tok-1"} << QByteArray("exec cat")
                                  << QStringList{} << kUnreadable;
        QTest::newRow("unknown report") << QList<QByteArray>{"{\"colour\":\"red\"}"} << QByteArray("exec cat")
                                        << QStringList{} << kUnreadable;
        // A line carries exactly one report. With two keys neither is delivered, so the token list
        // stays empty.
        QTest::newRow("two reports in one line")
            << QList<QByteArray>{"{\"token\":\"a\",\"error\":\"b\"}"} << QByteArray("exec cat") << QStringList{}
            << kUnreadable;
        QTest::newRow("token not a text") << QList<QByteArray>{"{\"token\":12}"} << QByteArray("exec cat")
                                          << QStringList{} << kUnreadable;
        QTest::newRow("frame neither shown nor hidden")
            << QList<QByteArray>{"{\"frame\":\"half\"}"} << QByteArray("exec cat") << QStringList{} << kUnreadable;
        QTest::newRow("token before nonsense")
            << QList<QByteArray>{kShown, "{\"token\":\"tok-1\"}", "]"} << QByteArray("exec cat")
            << QStringList{"tok-1"} << kUnreadable;
        // 70000 letters without a line break, after which the script keeps running. Neither a line
        // end nor an exit can set off the failure, so it has to come from the amount received.
        QTest::newRow("endless line") << QList<QByteArray>{kShown}
                                      << QByteArray("head -c 70000 /dev/zero | tr '\\000' a; exec cat")
                                      << QStringList{} << kUnreadable;
    }

    void helperFailures()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, ending);
        QFETCH(QStringList, tokens);
        QFETCH(QString, error);
        Form form(lines, ending);
        form.start();
        QTRY_VERIFY(form.pid() != 0);
        // Kept now, because process() is null after the failure and the pid could no longer be
        // asked for.
        const qint64 pid = form.pid();
        QTRY_COMPARE(form.errors, QStringList{error});
        QCOMPARE(form.tokens, tokens);
        QVERIFY(!form.challenge->isVisible());
        QCOMPARE(form.challenge->process(), nullptr);
        QTRY_VERIFY(processGone(pid));
        // Nothing more comes after the failure.
        QCoreApplication::processEvents();
        QCOMPARE(form.errors.size(), 1);
    }

    void helperMissing()
    {
        Form form(QList<QByteArray>{});
        form.start(form.dir.filePath(QStringLiteral("no-such-helper")));
        QTRY_COMPARE(form.errors, QStringList{kNotStarted});
        QVERIFY(!form.challenge->isVisible());
        QCOMPARE(form.challenge->process(), nullptr);
    }

    // The helper is asked for the form's challenge, in the form's colours,
    // and told where to put its window when it cannot be embedded.
    void arguments_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QString>("scheme");
        // The scheme follows the brightness of the palette's window colour: a near-white gives
        // light, a near-black dark.
        QTest::newRow("light") << QColor(0xf5, 0xf5, 0xf5) << "light";
        QTest::newRow("dark") << QColor(0x20, 0x21, 0x24) << "dark";
    }

    void arguments()
    {
        QFETCH(QColor, window);
        QFETCH(QString, scheme);
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, window);
        Form form({kShown}, "exec cat", palette);
        form.start();
        // The shown report is printed after the argument file is written, so the file can be read
        // from here on.
        QTRY_VERIFY(form.challenge->isVisible());
        const QStringList arguments = form.arguments();
        QCOMPARE(arguments.mid(0, 6), (QStringList{QStringLiteral("--site-key"), kSiteKey, QStringLiteral("--origin"),
                                                   kOrigin, QStringLiteral("--scheme"), scheme}));
        // Offscreen there is no window to embed: the helper shows its own.
        QCOMPARE(arguments.size(), 8);
        QCOMPARE(arguments.at(6), QStringLiteral("--at"));
        const QRect frame = form.host.frameGeometry();
        // The helper's window goes 12 pixels beyond the frame's right edge, level with its top.
        // QRect::right() is left + width - 1, so a frame from x 0 that is 400 wide gives 399 + 12
        // = 411.
        QCOMPARE(arguments.at(7), QStringLiteral("%1,%2").arg(frame.right() + 12).arg(frame.top()));
    }

    // No room is taken until the challenge has loaded; then its fixed frame.
    void frameTakesNoRoomUntilLoaded()
    {
        // read blocks the script until the test writes a line, which leaves time to look at the
        // layout before the frame is reported.
        Form form({}, "read line; printf '%s\\n' '{\"frame\":\"shown\"}'; exec cat");
        form.start();
        // This widget shows how much room the view takes: its y is the view's height in the
        // layout.
        auto *below = new QWidget(&form.host);
        below->setFixedHeight(10);
        form.layout->addWidget(below);
        QTRY_VERIFY(form.pid() != 0);
        // Lays the form out at once, so the positions below do not depend on a layout event still
        // waiting in the queue.
        form.host.layout()->activate();
        QVERIFY(!form.challenge->isVisible());
        QCOMPARE(below->y(), 0);

        // The stand-in reports its frame once it is told to.
        form.challenge->process()->write("go\n");
        QTRY_VERIFY(form.challenge->isVisible());
        form.host.layout()->activate();
        QCOMPARE(form.challenge->size(), QSize(300, 65));
        QCOMPARE(below->y(), 65);
    }

    // The helper ends with the view, whether the view itself or the form
    // around it goes, and reports nothing on the way out.
    void helperEndsWithTheView_data()
    {
        QTest::addColumn<bool>("formGoes");
        QTest::newRow("view deleted") << false;
        QTest::newRow("form deleted") << true;
    }

    void helperEndsWithTheView()
    {
        QFETCH(bool, formGoes);
        // Held by pointer so that the test can destroy the whole form halfway through.
        auto form = std::make_unique<Form>(QList<QByteArray>{kShown});
        form->start();
        QTRY_VERIFY(form->challenge->isVisible());
        const qint64 pid = form->pid();
        QVERIFY(pid > 0);
        QVERIFY(!processGone(pid));
        QStringList errors;
        if (formGoes) {
            form.reset();
        } else {
            delete form->challenge;
            // Copied right after the deletion, so an error reported while the view was being
            // destroyed shows up here.
            errors = form->errors;
        }
        QTRY_VERIFY(processGone(pid));
        QVERIFY(errors.isEmpty());
        // When only the view went, the form still collects, so an error that came while the
        // process was ending would be seen here.
        if (form)
            QVERIFY(form->errors.isEmpty());
    }

    // The form may delete the view from inside a report; what the helper
    // still has to say then goes nowhere, and the helper still ends.
    void viewDeletedByItsReport()
    {
        Form form({kShown, "{\"token\":\"tok-1\"}", "{\"token\":\"tok-2\"}"}, "exec cat");
        // The Form lends only its script and host here. The view is made by hand, because its
        // token callback has to delete the view itself.
        ChallengeSetup setup{kSiteKey, kOrigin, {}, {}};
        QPointer<HelperChallenge> view;
        QStringList tokens;
        setup.onToken = [&](const QString &token) {
            tokens.append(token);
            // The QPointer turns null with this, which the test waits for below. The callback
            // returns into a view that no longer exists.
            delete view;
        };
        view = new HelperChallenge(setup, form.program, &form.host);
        QTRY_VERIFY(view && view->process() && view->process()->processId() != 0);
        const qint64 pid = view->process()->processId();
        QTRY_VERIFY(!view);
        // The script printed tok-2 as well, but the view was deleted while it delivered tok-1.
        QCOMPARE(tokens, QStringList{"tok-1"});
        QTRY_VERIFY(processGone(pid));
    }
};

QTEST_MAIN(TestHelperChallenge)
#include "tst_helper_challenge.moc"
