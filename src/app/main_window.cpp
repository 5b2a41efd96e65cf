#include "app/main_window.h"

namespace bovira {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Bovira"));
    resize(1280, 800);
}

} // namespace bovira
