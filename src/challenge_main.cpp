// bovira-challenge: the human-verification view in a process of its own, so
// that the application itself never loads Qt WebEngine or the OpenGL stack.
// The application starts it when the registration form shows the challenge
// and reads its reports, one JSON line each, from its standard output (see
// ui/widgets/challenge_report.h). It ends when its standard input closes.

#include "ui/widgets/challenge_report.h"
#include "ui/widgets/turnstile_challenge.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEvent>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <unistd.h>
#endif

#include <cstdio>

namespace {

using bovira::ChallengeReport;

void report(const ChallengeReport &line)
{
    const QByteArray bytes = line.toLine();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Turns the view's own show and hide into frame reports, and keeps the
// helper's window in step with them.
class FrameWatcher : public QObject
{
public:
    FrameWatcher(QWidget *view, QWidget *window, bool embedded)
        : QObject(view)
        , m_window(window)
        , m_embedded(embedded)
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShowToParent)
            frameChanged(true);
        else if (event->type() == QEvent::HideToParent)
            frameChanged(false);
        return QObject::eventFilter(watched, event);
    }

private:
    void frameChanged(bool shown)
    {
        if (shown == m_shown)
            return;
        m_shown = shown;
        if (m_embedded) {
            // The native window exists for good once the page has loaded;
            // the application embeds it before it shows the frame.
            const quint64 id = quint64(m_window->winId());
            if (shown && id != m_reportedWindow) {
                m_reportedWindow = id;
                report(ChallengeReport::windowCreated(id));
            }
        } else {
            m_window->setVisible(shown);
        }
        report(ChallengeReport::frame(shown));
    }

    QWidget *m_window;
    bool m_embedded;
    bool m_shown = false;
    quint64 m_reportedWindow = 0;
};

QPoint parsePoint(const QString &text, bool *ok)
{
    const QStringList parts = text.split(u',');
    bool xOk = false;
    bool yOk = false;
    const QPoint point(parts.value(0).toInt(&xOk), parts.value(1).toInt(&yOk));
    *ok = parts.size() == 2 && xOk && yOk;
    return point;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt WebEngine needs shared contexts before the application exists.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bovira"));
    QApplication::setOrganizationName(QStringLiteral("Bovira"));

    QCommandLineParser parser;
    const QCommandLineOption siteKey(QStringLiteral("site-key"), QStringLiteral("The published site key."),
                                     QStringLiteral("key"));
    const QCommandLineOption origin(QStringLiteral("origin"), QStringLiteral("The server's origin."),
                                    QStringLiteral("origin"));
    const QCommandLineOption scheme(QStringLiteral("scheme"), QStringLiteral("light or dark."),
                                    QStringLiteral("scheme"), QStringLiteral("light"));
    const QCommandLineOption embed(QStringLiteral("embed"),
                                   QStringLiteral("Report the native window for the caller to embed (X11)."));
    const QCommandLineOption at(QStringLiteral("at"), QStringLiteral("Where the window goes on the screen."),
                                QStringLiteral("x,y"));
    const QCommandLineOption scriptUrl(QStringLiteral("script-url"),
                                       QStringLiteral("Another address for the challenge script (tests)."),
                                       QStringLiteral("url"));
    parser.addOptions({siteKey, origin, scheme, embed, at, scriptUrl});
    parser.addHelpOption();
    parser.process(app);
    if (parser.value(siteKey).isEmpty() || !parser.isSet(origin)) {
        std::fprintf(stderr, "bovira-challenge: --site-key and --origin are required\n");
        return 2;
    }
    if (parser.isSet(scriptUrl))
        bovira::TurnstileChallenge::setScriptUrlForTesting(QUrl(parser.value(scriptUrl)));

    // The view takes its light or dark colours from the window colour.
    const bool dark = parser.value(scheme) == QLatin1String("dark");
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(0x23, 0x23, 0x23) : QColor(0xfa, 0xfa, 0xfa));
    QApplication::setPalette(palette);

#ifdef Q_OS_UNIX
    // The application keeps the other end open for as long as it wants us.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
#endif

    const bool embedded = parser.isSet(embed);
    QWidget window(nullptr, embedded ? Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                                     : Qt::Window);
    window.setWindowTitle(QStringLiteral("Bovira"));
    window.setFixedSize(bovira::TurnstileChallenge::kFrameSize);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);

    bovira::ChallengeSetup setup;
    setup.siteKey = parser.value(siteKey);
    setup.pageOrigin = parser.value(origin);
    setup.onToken = [](const QString &token) { report(ChallengeReport::token(token)); };
    setup.onError = [](const QString &text) { report(ChallengeReport::error(text)); };
    auto *view = new bovira::TurnstileChallenge(setup, &window);
    layout->addWidget(view);
    new FrameWatcher(view, &window, embedded);

    bool placed = false;
    const QPoint position = parsePoint(parser.value(at), &placed);
    if (embedded) {
        // Mapped out of sight until the application has taken it in, and
        // never managed by the window manager.
        window.move(-10000, -10000);
        window.show();
    } else if (placed) {
        window.move(position);
    }
    return app.exec();
}
