/*
 * Decides whether this run may use the data folder, by finding the folder and then trying to take
 * its lock. The claim returned carries either the lock or a refusal text in the interface
 * language.
 */
#include "app/data_folder_claim.h"

#include "data/db/data_folder_lock.h"
#include "data/settings/app_preferences.h"
#include "l10n/app_localizations.h"
#include "util/bovira_paths.h"
#include "util/errors.h"

#include <QSettings>

namespace bovira {

DataFolderClaim claimDataFolder(QSettings &settings, const std::function<QString()> &deviceLanguage)
{
    // Called only on the refusal paths, so a successful claim never reads the settings; the device
    // language is asked for only when no preference is stored.
    const auto texts = [&settings, &deviceLanguage]() -> const AppLocalizations & {
        const std::optional<QString> chosen = AppPreferences(settings).preferredLanguage();
        return appLocalizationsFor(chosen ? *chosen : deviceLanguage());
    };
    DataFolderClaim claim;
    QString folder;
    try {
        // Without a folder there is nothing to lock, so a failure here returns before tryHold.
        folder = BoviraPaths::homeDir();
    } catch (const BoviraException &error) {
        claim.refusal = texts().dataFolderUnavailable().arg(error.message());
        return claim;
    }
    db::DataFolderLock::Attempt attempt = db::DataFolderLock::tryHold(folder);
    switch (attempt.outcome) {
    case db::DataFolderLock::Outcome::Held:
        claim.lock = std::move(attempt.lock);
        break;
    case db::DataFolderLock::Outcome::HeldByAnother:
        claim.refusal = texts().alreadyOpen();
        break;
    case db::DataFolderLock::Outcome::Failed:
        claim.refusal = texts().dataFolderUnavailable().arg(attempt.error);
        break;
    }
    return claim;
}

} // namespace bovira
