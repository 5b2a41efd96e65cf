#include "app/main_window.h"
#include "config/bovira_theme.h"
#include "providers/service_container.h"
#include "ui/widgets/turnstile_challenge.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bovira"));
    QApplication::setOrganizationName(QStringLiteral("Bovira"));
    // Read before the theme replaces the platform's palette.
    bovira::BoviraTheme::systemBrightness();

    bovira::ServiceContainer services;
    bovira::AppSetup setup;
    setup.challengeFactory = bovira::turnstileChallengeFactory();
    bovira::MainWindow window(services, setup);
    window.show();
    return app.exec();
}
