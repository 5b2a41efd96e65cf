#include "app/data_folder_claim.h"
#include "app/first_paint_report.h"
#include "app/main_window.h"
#include "config/bovira_theme.h"
#include "providers/service_container.h"
#include "data/db/data_folder_lock.h"
#include "ui/widgets/helper_challenge.h"
#include "util/checked_file.h"
#include "util/locale_codes.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

int main(int argc, char *argv[])
{
    // A write past a file-size limit fails and is told, as on a full disk.
    bovira::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bovira"));
    QApplication::setOrganizationName(QStringLiteral("Bovira"));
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

    bovira::ServiceContainer services;
    bovira::AppSetup setup;
    // The human-verification view runs in a helper program of its own.
    setup.challengeFactory = bovira::helperChallengeFactory();
    bovira::MainWindow window(services, setup);
    bovira::reportFirstPaint(window.root());
    window.show();
    return app.exec();
}
