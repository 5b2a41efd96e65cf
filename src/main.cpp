#include "app/first_paint_report.h"
#include "app/main_window.h"
#include "config/bovira_theme.h"
#include "providers/service_container.h"
#include "ui/widgets/helper_challenge.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bovira"));
    QApplication::setOrganizationName(QStringLiteral("Bovira"));
    // Read before the theme replaces the platform's palette.
    bovira::BoviraTheme::systemBrightness();

    bovira::ServiceContainer services;
    bovira::AppSetup setup;
    // The human-verification view runs in a helper program of its own.
    setup.challengeFactory = bovira::helperChallengeFactory();
    bovira::MainWindow window(services, setup);
    bovira::reportFirstPaint(&window);
    window.show();
    return app.exec();
}
