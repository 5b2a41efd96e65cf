#include "app/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bovira"));
    QApplication::setOrganizationName(QStringLiteral("Bovira"));

    bovira::MainWindow window;
    window.show();
    return app.exec();
}
