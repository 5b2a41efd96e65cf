#pragma once

#include "ui/widgets/challenge_view.h"

#include <QPointer>
#include <QProcess>
#include <QWidget>

namespace bovira {

struct ChallengeReport;

// The human-verification view as the form sees it, with the challenge itself
// in the helper program (bovira-challenge): Qt WebEngine and the OpenGL
// stack it needs stay out of the application. Started when the form builds
// the view, ended when the view goes.
//
// The frame is a fixed 300 x 65 and takes no room until the challenge has
// loaded; failures that hide it in the helper hide it here too. Where the
// platform takes another program's window into ours (Windows, X11, macOS)
// the helper's window is embedded in the frame; elsewhere, or when that
// window cannot be taken after all, it opens as a small window of its own
// next to the form. The helper's tokens and failure texts
// reach the setup's callbacks unchanged. A helper that cannot start, ends
// early or writes what is not a report becomes one failure text.
class HelperChallenge : public QWidget
{
    Q_OBJECT
public:
    // `program` empty: bovira-challenge next to the application.
    HelperChallenge(ChallengeSetup setup, const QString &program, QWidget *parent = nullptr);
    ~HelperChallenge() override;

    static constexpr QSize kFrameSize{300, 65};

    static QString defaultProgram();
    // Whether windows of another program can be embedded on this platform
    // (QGuiApplication::platformName()).
    static bool platformEmbedsForeignWindows(const QString &platformName);
    // The process, while it runs (tests).
    QProcess *process() const { return m_process; }

private:
    void readReports();
    void handle(const ChallengeReport &report);
    void onFinished();
    void onProcessError(QProcess::ProcessError error);
    void fail(const QString &description);
    void start();
    void embedWindow(quint64 id);
    void endProcess();

    ChallengeSetup m_setup;
    QString m_program;
    QPointer<QProcess> m_process;
    QWidget *m_container = nullptr;
    bool m_embed = false;
    bool m_failed = false;
};

// The factory the application installs for the registration form.
ChallengeFactory helperChallengeFactory(const QString &program = {});

} // namespace bovira
