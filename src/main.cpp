#include "app/main_window.h"
#include "config/bovira_theme.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bovira"));
    QApplication::setOrganizationName(QStringLiteral("Bovira"));

    bovira::BoviraTheme::apply(app, bovira::BoviraTheme::systemBrightness());

    bovira::MainWindow window;
    window.show();
    return app.exec();
}
