#include "app/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>

namespace bovira {

MainWindow::MainWindow(ServiceContainer &services, AppSetup setup, QWidget *parent)
    : QMainWindow(parent)
    , m_root(new BoviraApp(services, std::move(setup), this))
{
    setWindowTitle(QStringLiteral("Bovira"));
    resize(1280, 800);
    setCentralWidget(m_root);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
            m_root->windowHidden();
    });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Stay open until the exit backup is written; a second request while
    // it runs changes nothing.
    if (!m_exiting) {
        m_handlingClose = true;
        exit();
        m_handlingClose = false;
    }
    // With nothing to back up (no database open) the backup is done at
    // once, and this very request closes the window.
    event->setAccepted(m_mayClose);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        m_root->windowHidden();
}

QCoro::Task<> MainWindow::exit()
{
    m_exiting = true;
    QPointer<MainWindow> self(this);
    // What the operator was doing ends first, with the window still working;
    // the operator may stay to record what was typed.
    const bool leave = co_await m_root->finishWork();
    if (!self)
        co_return;
    if (!leave) {
        m_exiting = false;
        co_return;
    }
    setEnabled(false);
    co_await m_root->prepareExit();
    if (!self)
        co_return;
    m_mayClose = true;
    Q_EMIT exitReady();
    // A close asked for while the request that started the exit is still
    // being handled would be refused; that request closes the window.
    if (!m_handlingClose)
        close();
}

} // namespace bovira
