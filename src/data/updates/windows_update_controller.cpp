/*
 * Takes an update from the check to the started installer by replacing one state value and
 * signalling after each replacement. check() stores the manifest and the facts about the
 * installation that apply() and dismiss() read, so apply() runs a check itself when no manifest is
 * there. Downloading and launching are left to the updater, while the hooks supply the backup, the
 * closing of the database and the end of the process. A guarded pointer taken before the first
 * wait tells afterwards whether members may still be used.
 */
#include "data/updates/windows_update_controller.h"

#include "data/settings/app_preferences.h"
#include "data/updates/windows_updater.h"
#include "util/errors.h"

#include <QCoroTimer>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>

namespace bovira::updates {

WindowsUpdateState WindowsUpdateState::copyWith(WindowsUpdatePhase newPhase, const Changes &changes) const
{
    WindowsUpdateState next = *this;
    next.phase = newPhase;
    if (changes.manifest)
        next.manifest = changes.manifest;
    if (changes.progress)
        next.progress = changes.progress;
    if (changes.error)
        next.error = changes.error;
    if (changes.installedLabel)
        next.installedLabel = changes.installedLabel;
    // The outer test asks whether a value was given, not whether it is true: a given false must
    // still replace a stored true.
    if (changes.dismissed)
        next.dismissed = *changes.dismissed;
    if (changes.canSilentInstall)
        next.canSilentInstall = *changes.canSilentInstall;
    if (changes.needsElevation)
        next.needsElevation = *changes.needsElevation;
    if (changes.isInnoInstall)
        next.isInnoInstall = *changes.isInnoInstall;
    if (changes.installer)
        next.installer = changes.installer;
    // The clear flags come after the values, and that order is what lets them win: progress 0.5
    // together with clearProgress ends empty.
    if (changes.clearProgress)
        next.progress.reset();
    if (changes.clearError)
        next.error.reset();
    if (changes.clearInstaller)
        next.installer.reset();
    return next;
}

WindowsUpdateState WindowsUpdateState::copyWith(WindowsUpdatePhase newPhase) const
{
    return copyWith(newPhase, Changes());
}

QString WindowsUpdateState::versionLabel() const
{
    return manifest ? manifest->version.label() : QString();
}

WindowsUpdateController::WindowsUpdateController(WindowsUpdater &updater, AppPreferences &preferences, Hooks hooks,
                                                 QObject *parent)
    : QObject(parent)
    , m_updater(updater)
    , m_preferences(preferences)
    , m_hooks(std::move(hooks))
{
}

void WindowsUpdateController::setState(WindowsUpdatePhase phase, const WindowsUpdateState::Changes &changes)
{
    // The state is replaced before the signal, so a slot that reads state() sees the new one.
    m_state = m_state.copyWith(phase, changes);
    Q_EMIT stateChanged();
}

QString WindowsUpdateController::applyFailedMessage() const
{
    return QStringLiteral("Não foi possível atualizar agora. Se o problema continuar, baixe o instalador em ")
           + m_updater.setup().siteDomain + QLatin1Char('.');
}

QCoro::Task<> WindowsUpdateController::check(bool userRequested)
{
    if (m_checking)
        co_return;
    const WindowsUpdatePhase phase = m_state.phase;
    if (!userRequested
        && (phase == WindowsUpdatePhase::Downloading || phase == WindowsUpdatePhase::Verifying
            || phase == WindowsUpdatePhase::Launching))
        co_return;

    // Set before the first wait, so a second call made meanwhile returns at the top. Success and
    // failure both reach the reset at the end; the early returns after a wait skip it only because
    // the object is gone.
    m_checking = true;
    WindowsUpdateState::Changes starting;
    starting.clearError = true;
    // A check the user asked for brings a hidden offer back; a background check leaves it hidden.
    if (userRequested)
        starting.dismissed = false;
    setState(WindowsUpdatePhase::Checking, starting);

    // The controller may go while the check waits (the application closes):
    // after every wait nothing of it is touched unless it is still there.
    const QPointer<WindowsUpdateController> self(this);
    try {
        const WindowsUpdateCheck found = co_await m_updater.check();
        if (!self)
            co_return;
        WindowsUpdateState::Changes result;
        result.manifest = found.manifest;
        result.installedLabel = found.installed.label();
        result.isInnoInstall = found.isInnoInstall;
        // apply() reuses a stored installer without downloading, so a file fetched for an earlier
        // manifest must not stay beside the new one.
        result.clearInstaller = true;
        result.clearProgress = true;
        if (!found.isNewer) {
            result.canSilentInstall = false;
            result.needsElevation = false;
            result.dismissed = false;
            setState(WindowsUpdatePhase::UpToDate, result);
        } else {
            // A snooze silences the offer only for background checks.
            result.dismissed = userRequested ? false : m_preferences.isUpdateSnoozed(found.manifest.version.label());
            result.canSilentInstall = found.canSilentInstall;
            result.needsElevation = found.needsElevation;
            result.clearError = true;
            setState(WindowsUpdatePhase::Available, result);
        }
    } catch (const std::exception &failure) {
        if (!self)
            co_return;
        // A background failure returns quietly to Idle. Neither branch touches the manifest, so
        // one read earlier stays available to apply().
        if (userRequested) {
            WindowsUpdateState::Changes failed;
            failed.error = errorText(failure);
            setState(WindowsUpdatePhase::Error, failed);
        } else {
            WindowsUpdateState::Changes quiet;
            quiet.clearError = true;
            setState(WindowsUpdatePhase::Idle, quiet);
        }
    }
    m_checking = false;
}

QCoro::Task<> WindowsUpdateController::apply(Confirm confirm)
{
    // The controller may go while this waits (the application closes):
    // after every wait nothing of it is touched unless it is still there.
    const QPointer<WindowsUpdateController> self(this);
    // The manifest is still missing if this check failed, or if another check was already running
    // and this one returned at once. Either way there is nothing to apply.
    if (!m_state.manifest) {
        co_await check(true);
        if (!self || !m_state.manifest)
            co_return;
    }
    if (!m_state.isInnoInstall) {
        m_updater.openDownloadPage();
        co_return;
    }
    // A copy, because another check may replace the stored manifest during the waits below. The
    // version the user confirmed is then the one downloaded and launched.
    const WindowsUpdateManifest manifest = *m_state.manifest;
    const bool confirmed = co_await confirm(manifest.version.label());
    if (!self || !confirmed)
        co_return;

    try {
        QString installer;
        // A failed launch leaves the installer's path in the state, so the next attempt skips the
        // download, provided the file is still on disk.
        if (!m_state.installer || !QFileInfo::exists(*m_state.installer)) {
            WindowsUpdateState::Changes starting;
            starting.progress = 0.0;
            starting.dismissed = false;
            starting.clearError = true;
            starting.clearInstaller = true;
            setState(WindowsUpdatePhase::Downloading, starting);
            // Captures the guarded pointer instead of `this`, since the updater may report
            // progress after the controller is gone. A total below 1 means an unknown size and
            // avoids a division by zero; 5 of 20 bytes gives 0.25.
            const auto progress = [self](qint64 received, qint64 total) {
                if (!self)
                    return;
                WindowsUpdateState::Changes step;
                if (total < 1)
                    step.clearProgress = true;
                else
                    step.progress = double(received) / double(total);
                self->setState(WindowsUpdatePhase::Downloading, step);
            };
            installer = co_await m_updater.downloadInstaller(manifest, progress);
            if (!self)
                co_return;
            WindowsUpdateState::Changes verified;
            verified.installer = installer;
            verified.progress = 1.0;
            setState(WindowsUpdatePhase::Verifying, verified);
        } else {
            installer = *m_state.installer;
        }
        WindowsUpdateState::Changes launching;
        launching.installer = installer;
        setState(WindowsUpdatePhase::Launching, launching);

        if (m_hooks.beforeInstall) {
            // Has its own handler so that a failed backup does not reach the outer ones, which
            // would end the update in the Error phase.
            try {
                co_await m_hooks.beforeInstall();
            } catch (const std::exception &failure) {
                // The update goes on without its backup.
                qDebug().noquote() << QStringLiteral("Backup antes da atualização falhou: ") + errorText(failure);
            }
            if (!self)
                co_return;
        }
        // Decides whether this process ends itself. After a launch that is not silent the program
        // keeps running and the phase stays Launching.
        const bool silent = m_state.canSilentInstall;
        co_await m_updater.launchInstaller(installer, manifest, silent);
        if (!self)
            co_return;
        if (silent) {
            if (m_hooks.sleeper)
                co_await m_hooks.sleeper(kExitDelay);
            else
                co_await QCoro::sleepFor(kExitDelay);
            if (!self)
                co_return;
            // The installer replaces the program's files: the database is
            // closed cleanly before the process ends.
            if (m_hooks.beforeExit)
                co_await m_hooks.beforeExit();
            if (!self)
                co_return;
            if (m_hooks.exitProcess)
                m_hooks.exitProcess(0);
        }
    } catch (const WindowsUpdateException &failure) {
        if (!self)
            co_return;
        // A cancelled download is recognised only by "cancel" in the message, as in "cancelado".
        // The updater's wording must keep that text, or a cancellation is shown as an error.
        if (failure.message().contains(QLatin1StringView("cancel"), Qt::CaseInsensitive)) {
            WindowsUpdateState::Changes cancelled;
            cancelled.clearProgress = true;
            setState(WindowsUpdatePhase::Available, cancelled);
        } else {
            WindowsUpdateState::Changes failed;
            failed.clearProgress = true;
            failed.error = failure.message();
            setState(WindowsUpdatePhase::Error, failed);
        }
    } catch (const std::exception &) {
        if (!self)
            co_return;
        // Other failures show the general message with the download site, and their own text is
        // not shown.
        WindowsUpdateState::Changes failed;
        failed.clearProgress = true;
        failed.error = applyFailedMessage();
        setState(WindowsUpdatePhase::Error, failed);
    }
}

QCoro::Task<> WindowsUpdateController::dismiss()
{
    m_updater.cancelDownload();
    if (m_state.manifest) {
        try {
            m_preferences.snoozeUpdate(m_state.manifest->version.label());
        } catch (const std::exception &failure) {
            // Hidden for this run all the same.
            qDebug().noquote() << QStringLiteral("Adiar atualização falhou: ") + errorText(failure);
        }
    }
    // The manifest is kept, so a later apply() can start without a new check, but it has to
    // download again because the installer is forgotten.
    WindowsUpdateState::Changes hidden;
    hidden.dismissed = true;
    hidden.clearProgress = true;
    hidden.clearInstaller = true;
    setState(WindowsUpdatePhase::Available, hidden);
    // Nothing is awaited in this body, so this statement is what makes it a coroutine.
    co_return;
}

} // namespace bovira::updates
