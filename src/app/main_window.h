#pragma once

#include <QMainWindow>

namespace bovira {

// The application's top-level window; the root pages are shown inside it.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace bovira
