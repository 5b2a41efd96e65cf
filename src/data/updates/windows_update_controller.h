#pragma once

#include "data/updates/windows_update_manifest.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace bovira {
class AppPreferences;
}

namespace bovira::updates {

class WindowsUpdater;

enum class WindowsUpdatePhase {
    Idle,        // nothing known, or the last background check failed
    Checking,    // a check is running
    UpToDate,    // the site's version is not newer than the running one
    Available,   // a newer version is on offer
    Downloading, // the installer is being downloaded
    Verifying,   // the installer has been downloaded and checked
    Ready,       // shown like Available; no operation enters it
    Launching,   // the installer is being started
    Error,       // the last user-requested check or the last apply failed
};

// What the screens show of the self-update.
struct WindowsUpdateState
{
    WindowsUpdatePhase phase = WindowsUpdatePhase::Idle;
    std::optional<WindowsUpdateManifest> manifest; // the last manifest read
    std::optional<double> progress;                // 0 to 1; none when unknown
    std::optional<QString> error;                  // shown in the error phase
    std::optional<QString> installedLabel;         // the running version
    bool dismissed = false;                        // the offer is hidden (dismissed or snoozed)
    bool canSilentInstall = false;
    bool needsElevation = false;
    bool isInnoInstall = false;
    std::optional<QString> installer; // the verified installer of the last download

    // A value given replaces its field, one not given keeps it; a clear flag
    // empties its field even when a value is given.
    struct Changes
    {
        std::optional<WindowsUpdateManifest> manifest;
        std::optional<double> progress;
        std::optional<QString> error;
        std::optional<QString> installedLabel;
        std::optional<bool> dismissed;
        std::optional<bool> canSilentInstall;
        std::optional<bool> needsElevation;
        std::optional<bool> isInnoInstall;
        std::optional<QString> installer;
        bool clearProgress = false;
        bool clearError = false;
        bool clearInstaller = false;
    };
    WindowsUpdateState copyWith(WindowsUpdatePhase newPhase, const Changes &changes) const;
    WindowsUpdateState copyWith(WindowsUpdatePhase newPhase) const;

    // The manifest version's label; empty without a manifest.
    QString versionLabel() const;
};

// Runs the self-update as a small state machine: check for a newer
// version, apply it (download, verify, back up, launch the installer; or open
// the download page on a copy the installer did not install), dismiss it for
// a day. Every change of state is announced by stateChanged().
// The updater outlives the controller. The controller may go while one of
// its tasks waits; that task then ends without touching it.
class WindowsUpdateController : public QObject
{
    Q_OBJECT
public:
    // Asked with the version label before installing; true to go on.
    using Confirm = std::function<QCoro::Task<bool>(QString label)>;
    using Hook = std::function<QCoro::Task<>()>;
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    struct Hooks
    {
        // Before the installer starts (the automatic backup); its failures
        // are ignored.
        Hook beforeInstall;
        // Before a silent install ends the process: closes the database.
        Hook beforeExit;
        // Ends the process at once with the code.
        std::function<void(int)> exitProcess;
        // The wait between a silent launch and the end (real when empty).
        Sleeper sleeper;
    };

    static constexpr std::chrono::milliseconds kExitDelay{400};

    WindowsUpdateController(WindowsUpdater &updater, AppPreferences &preferences, Hooks hooks,
                            QObject *parent = nullptr);

    const WindowsUpdateState &state() const { return m_state; }

    // Never fails; a check already running makes this one return at once, and
    // a background check leaves a download, verification or launch alone.
    QCoro::Task<> check(bool userRequested = false);
    // Failures of the confirmation and of opening the download page reach
    // the caller; every other failure ends in the state.
    QCoro::Task<> apply(Confirm confirm);
    // Ends a download and hides the offer of this version for 24 hours.
    QCoro::Task<> dismiss();

    // The message of an apply that failed for a reason of its own kind,
    // which names the download site.
    QString applyFailedMessage() const;

Q_SIGNALS:
    void stateChanged();

private:
    void setState(WindowsUpdatePhase phase, const WindowsUpdateState::Changes &changes);

    WindowsUpdater &m_updater;
    AppPreferences &m_preferences;
    Hooks m_hooks;
    WindowsUpdateState m_state;
    bool m_checking = false;
};

} // namespace bovira::updates
