#pragma once

#include "data/updates/windows_update_controller.h"

#include <QCoroTask>
#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace bovira {

class ActionButton;
class AppLocalizations;
class ServiceContainer;

// The body of the settings page's updates card: one status line for the
// update's phase, a progress bar while the installer downloads, and one
// button that checks, applies an offered update or checks again after a
// failure. It keeps no state: it follows the update controller.
class WindowsUpdateSettingsBody : public QWidget
{
    Q_OBJECT
public:
    explicit WindowsUpdateSettingsBody(ServiceContainer &services, QWidget *parent = nullptr);

    // The status line of the phase; empty when there is none.
    static QString statusText(const updates::WindowsUpdateState &state, const AppLocalizations &texts,
                              const QString &siteDomain);

    // The spinner turns in the button while the update is busy.
    bool isSpinning() const { return m_spin.isActive(); }

Q_SIGNALS:
    // A failure to show outside the section (the browser did not open).
    void messageRequested(const QString &text);

private:
    QCoro::Task<> press();
    void render();

    ServiceContainer &m_services;
    QLabel *m_status;
    QProgressBar *m_progress;
    ActionButton *m_button;
    // While busy, a turning arc stands in the button's icon place.
    QTimer m_spin;
    int m_angle = 0;
};

} // namespace bovira
