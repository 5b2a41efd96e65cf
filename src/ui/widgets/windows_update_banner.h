#pragma once

#include "data/updates/windows_update_controller.h"

#include <QCoroTask>
#include <QFrame>
#include <QPointer>

#include <optional>

class QLabel;
class QProgressBar;

namespace bovira {

class ActionButton;
class AppLocalizations;
class ServiceContainer;

// The download progress as a whole percentage, halves away from zero, held
// between 0 and 100; no progress counts as 0.
int updatePercent(std::optional<double> progress);

// The phase texts shared by the banner and the settings page's update
// section: downloading, verifying, launching, and the error (the state's
// message, else the advice to download from `siteDomain`). Empty for the
// other phases.
QString updateProgressText(const updates::WindowsUpdateState &state, const AppLocalizations &texts,
                           const QString &siteDomain);
// Shows the download's progress in `bar` while it downloads: its share when
// the total is known, else a bar moving without a value.
void showUpdateProgress(QProgressBar *bar, const updates::WindowsUpdateState &state);

// Asks before the application closes to install the version `label`: true
// only when the user chose to update now. In the interface language `code`.
QCoro::Task<bool> confirmWindowsUpdate(QWidget *parent, QString label, QString code);
// The same question, asked only while `parent` still exists (false once it
// has gone).
QCoro::Task<bool> confirmWindowsUpdateFrom(QPointer<QWidget> parent, QString label, QString code);
// Installs the offered update once the user confirms it in a question asked
// over `asker` in the interface language; gives the failure's text, if any.
QCoro::Task<std::optional<QString>> applyWindowsUpdate(ServiceContainer &services, QPointer<QWidget> asker);

// The strip above the farm shell's pages that offers an update, follows its
// download and reports its failure. It follows the update controller's
// state; the shell shows it while shouldShow() holds.
class WindowsUpdateBanner : public QFrame
{
    Q_OBJECT
public:
    explicit WindowsUpdateBanner(ServiceContainer &services, QWidget *parent = nullptr);

    // Not dismissed, and offering, downloading, verifying, launching or failing.
    static bool shouldShow(const updates::WindowsUpdateState &state);
    static QString mainText(const updates::WindowsUpdateState &state, const AppLocalizations &texts,
                            const QString &siteDomain);

Q_SIGNALS:
    // A failure to show outside the banner (the browser did not open).
    void messageRequested(const QString &text);
    // A button of the banner that had the keyboard is going away and nothing
    // before it can take the keyboard back: the shell gives it to its page.
    void focusReleased();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> apply();
    void render();
    // Before a button that may hide the banner acts: the keyboard goes back
    // where it was before it came to the banner, not to whatever follows the
    // banner in the window (the sign-out button).
    void handBackFocus();

    QPointer<QWidget> m_focusBefore;

    ServiceContainer &m_services;
    QLabel *m_icon;
    QLabel *m_text;
    ActionButton *m_later;
    ActionButton *m_apply;
    ActionButton *m_check;
    QProgressBar *m_progress;
    QLabel *m_notes;
    QLabel *m_elevation;
};

} // namespace bovira
