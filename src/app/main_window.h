#pragma once

#include "app/bovira_app.h"

#include <QMainWindow>

namespace bovira {

class ServiceContainer;

// The application's top-level window around the root. It turns the
// system's close request into an exit that waits for the exit backup, and
// minimising or hiding into a life-cycle backup.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(ServiceContainer &services, AppSetup setup = {}, QWidget *parent = nullptr);

    BoviraApp *root() const { return m_root; }
    bool isExiting() const { return m_exiting; }

Q_SIGNALS:
    // The exit backup is done and the window closes.
    void exitReady();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> exit();

    BoviraApp *m_root;
    bool m_exiting = false;
    bool m_mayClose = false;
    // A close request is being handled now.
    bool m_handlingClose = false;
};

} // namespace bovira
