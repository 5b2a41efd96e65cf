#include "ui/widgets/helper_challenge.h"

#include "ui/widgets/challenge_report.h"
#include "ui/widgets/turnstile_errors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <iterator>

namespace bovira {

namespace {

// The code our own failures carry, in the style of a page that failed to load.
const QString kHelperFailureCode = QStringLiteral("-2");
const char kHelperUnreadable[] = "The verification window sent an unreadable report.";
const char kHelperClosed[] = "The verification window closed unexpectedly.";
const char kHelperNotStarted[] = "The verification window could not be started.";

} // namespace

bool HelperChallenge::platformEmbedsForeignWindows(const QString &platformName)
{
    // The platforms whose windows Qt takes from another process
    // (QWindow::fromWinId); Wayland, offscreen and the framebuffer ones do not.
    static const QLatin1String kEmbedding[] = {QLatin1String("windows"), QLatin1String("xcb"),
                                               QLatin1String("cocoa")};
    return std::find(std::begin(kEmbedding), std::end(kEmbedding), platformName) != std::end(kEmbedding);
}

HelperChallenge::HelperChallenge(ChallengeSetup setup, const QString &program, QWidget *parent)
    : QWidget(parent)
    , m_setup(std::move(setup))
    , m_program(program.isEmpty() ? defaultProgram() : program)
    , m_embed(platformEmbedsForeignWindows(QGuiApplication::platformName()))
{
    setObjectName(QStringLiteral("turnstileChallenge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(kFrameSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // No room is taken until there is something to show.
    setVisible(false);
    start();
}

void HelperChallenge::start()
{
    QStringList arguments{QStringLiteral("--site-key"), m_setup.siteKey, QStringLiteral("--origin"),
                          m_setup.pageOrigin, QStringLiteral("--scheme"),
                          palette().color(QPalette::Window).lightness() < 128 ? QStringLiteral("dark")
                                                                             : QStringLiteral("light")};
    if (m_embed) {
        arguments << QStringLiteral("--embed");
    } else if (parentWidget()) {
        // Beside the window that holds the form.
        const QRect frame = parentWidget()->window()->frameGeometry();
        arguments << QStringLiteral("--at") << QStringLiteral("%1,%2").arg(frame.right() + 12).arg(frame.top());
    }

    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &HelperChallenge::readReports);
    connect(m_process, &QProcess::finished, this, &HelperChallenge::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &HelperChallenge::onProcessError);
    m_process->start(m_program, arguments);
}

HelperChallenge::~HelperChallenge()
{
    endProcess();
}

QString HelperChallenge::defaultProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bovira-challenge");
}

void HelperChallenge::readReports()
{
    QPointer<HelperChallenge> self(this);
    while (self && m_process && !m_failed) {
        if (!m_process->canReadLine()) {
            if (m_process->bytesAvailable() > kMaxChallengeReportLine)
                fail(QLatin1String(kHelperUnreadable));
            return;
        }
        const QByteArray line = m_process->readLine(kMaxChallengeReportLine + 2);
        const std::optional<ChallengeReport> report = ChallengeReport::fromLine(line);
        if (!report) {
            // The line itself is not repeated: it may hold a token.
            fail(QLatin1String(kHelperUnreadable));
            return;
        }
        handle(*report);
    }
}

void HelperChallenge::handle(const ChallengeReport &report)
{
    switch (report.kind) {
    case ChallengeReport::Kind::Window:
        if (m_embed)
            embedWindow(report.window);
        break;
    case ChallengeReport::Kind::Frame:
        setVisible(report.shown);
        break;
    case ChallengeReport::Kind::Token:
        // Last in each branch: the form may delete us in there.
        if (m_setup.onToken)
            m_setup.onToken(report.text);
        break;
    case ChallengeReport::Kind::Error:
        if (m_setup.onError)
            m_setup.onError(report.text);
        break;
    }
}

void HelperChallenge::embedWindow(quint64 id)
{
    delete m_container;
    m_container = nullptr;
    QWindow *window = QWindow::fromWinId(WId(id));
    if (!window) {
        // The window cannot be taken in: the helper starts again with a
        // window of its own beside the form.
        m_embed = false;
        endProcess();
        start();
        return;
    }
    m_container = QWidget::createWindowContainer(window, this);
    m_container->setFixedSize(kFrameSize);
    layout()->addWidget(m_container);
}

void HelperChallenge::onFinished()
{
    // Whatever it wrote before it went still counts.
    QPointer<HelperChallenge> self(this);
    readReports();
    if (self && m_process && !m_failed)
        fail(QLatin1String(kHelperClosed));
}

void HelperChallenge::onProcessError(QProcess::ProcessError error)
{
    // A crash or an exit also ends in finished(), which reports it.
    if (error == QProcess::FailedToStart && !m_failed)
        fail(QLatin1String(kHelperNotStarted));
}

void HelperChallenge::fail(const QString &description)
{
    m_failed = true;
    endProcess();
    delete m_container;
    m_container = nullptr;
    setVisible(false);
    // Last: the form may well delete us in there.
    if (m_setup.onError)
        m_setup.onError(turnstileFailureText(kHelperFailureCode, description));
}

void HelperChallenge::endProcess()
{
    QProcess *process = m_process;
    if (!process)
        return;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Reaped once it has gone, without anyone waiting for it; the window it
    // showed goes with it.
    process->setParent(QCoreApplication::instance());
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

ChallengeFactory helperChallengeFactory(const QString &program)
{
    return [program](const ChallengeSetup &setup, QWidget *parent) -> QWidget * {
        return new HelperChallenge(setup, program, parent);
    };
}

} // namespace bovira
