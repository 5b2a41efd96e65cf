#include "app/data_folder_claim.h"
#include "app/first_paint_report.h"
#include "app/main_window.h"
#include "app/server_environment.h"
#include "data/auth/keychain_secure_store.h"
#include "data/settings/app_preferences.h"
#include "l10n/app_localizations.h"
#include "config/bovira_theme.h"
#include "providers/service_container.h"
#include "data/db/data_folder_lock.h"
#include "ui/widgets/helper_challenge.h"
#include "util/bovira_paths.h"
#include "util/checked_file.h"
#include "util/heap.h"
#include "util/locale_codes.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QSettings>

int main(int argc, char *argv[])
{
    // A write past a file-size limit fails and is told, as on a full disk.
    bovira::ignoreFileSizeSignal();
    bovira::heap::configure();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bovira"));
    QApplication::setOrganizationName(QStringLiteral("Bovira"));
    // The servers: the build's, or those the environment names for this run.
    const bovira::ServerEnvironment servers = bovira::readServerEnvironment();
    if (servers.refused) {
        // In the interface's language, as the sign-in page will be.
        QSettings settings;
        const std::optional<QString> chosen = bovira::AppPreferences(settings).preferredLanguage();
        const QString text = servers.refusalMessage(
            bovira::appLocalizationsFor(chosen ? *chosen : bovira::LocaleCodes::detectDeviceLanguage()));
        qWarning().noquote() << text;
        QMessageBox::warning(nullptr, QStringLiteral("Bovira"), text);
        return 2;
    }
    // Another server's data lives in a folder of its own: nothing queued for
    // one server is ever sent to another, and no herd shows another's.
    bovira::BoviraPaths::setServerFolder(servers.dataFolderName());
    // One running application per data folder, before anything touches it:
    // a second start says so and leaves every file as it is.
    bovira::DataFolderClaim claim;
    {
        QSettings settings;
        claim = bovira::claimDataFolder(settings, [] { return bovira::LocaleCodes::detectDeviceLanguage(); });
    }
    if (!claim.lock) {
        QMessageBox::information(nullptr, QStringLiteral("Bovira"), claim.refusal);
        return 1;
    }
    // Read before the theme replaces the platform's palette.
    bovira::BoviraTheme::systemBrightness();

    bovira::ContainerSetup containerSetup;
    containerSetup.apiConfig = servers.api;
    containerSetup.tileHosts = servers.tiles;
    // Another server's session is kept apart from the build server's: its
    // tokens are never sent to the other.
    containerSetup.secureStore = std::make_shared<bovira::KeychainSecureStore>(servers.secureStoreService());
    bovira::ServiceContainer services(std::move(containerSetup));
    bovira::AppSetup setup;
    // The human-verification view runs in a helper program of its own.
    setup.challengeFactory = bovira::helperChallengeFactory();
    bovira::MainWindow window(services, setup);
    bovira::reportFirstPaint(window.root());
    window.show();
    return app.exec();
}
