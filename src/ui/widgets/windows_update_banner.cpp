/*
 * Builds the strip that offers an update, along with the pieces the settings section shares:
 * percentage, progress bar, phase texts and the confirmation question. Data runs one way: the
 * controller reports a change of state, and render() sets texts and visibility anew from it. The
 * buttons do not alter the strip themselves; they call the controller, and the result comes back
 * through its state. Applying hands the controller a callback that opens the question, and turns a
 * failure into text. The coroutines can outlast the widgets they began from, so these are held by
 * QPointer and tested before use.
 */
#include "ui/widgets/windows_update_banner.h"

#include "data/updates/windows_updater.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "util/attempt.h"
#include "util/errors.h"
#include "util/rounding.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace bovira {

using updates::WindowsUpdatePhase;
using updates::WindowsUpdateState;

namespace {

constexpr int kBannerIconSize = 22;
constexpr int kIconGap = 12;

// An icon in the colour of the text around it, which the banner's style sets.
class ForegroundIcon : public QLabel
{
public:
    explicit ForegroundIcon(QString name)
        : m_name(std::move(name))
    {
        // The layout below counts on this exact width to line the details up with the text.
        setFixedSize(kBannerIconSize, kBannerIconSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The colour is read at each paint and not kept, so a plain update() is enough after a
        // theme change.
        MaterialIcons::paint(painter, rect(), m_name, palette().color(foregroundRole()));
    }

private:
    QString m_name;
};

// Made without a parent; the layout that takes the label in gives it one. Plain text keeps release
// notes from being read as markup.
QLabel *smallLine(const char *objectName)
{
    auto *label = new QLabel;
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    return label;
}

ActionButton *bannerButton(const char *objectName, const QString &variant)
{
    auto *button = new ActionButton(variant);
    button->setObjectName(QLatin1String(objectName));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The phases after the user has agreed to the update. render() shows none of the three buttons
// during them.
bool isInstallPhase(WindowsUpdatePhase phase)
{
    return phase == WindowsUpdatePhase::Downloading || phase == WindowsUpdatePhase::Verifying
           || phase == WindowsUpdatePhase::Launching;
}

} // namespace

int updatePercent(std::optional<double> progress)
{
    // A share of 0.125 gives 12.5 and so 13; 1.2 gives 120, which the clamp below brings to 100.
    const double percent = roundHalfAway(progress.value_or(0.0) * 100.0, 0);
    // Tested before the clamp, which lets NaN through, and NaN has no defined conversion to int.
    // Infinity also ends as 0 here, not as 100.
    if (!std::isfinite(percent))
        return 0;
    return int(std::clamp(percent, 0.0, 100.0));
}

void showUpdateProgress(QProgressBar *bar, const WindowsUpdateState &state)
{
    bar->setVisible(state.phase == WindowsUpdatePhase::Downloading);
    if (state.progress) {
        // A thousand steps let the bar move more finely than the whole percentage in the text:
        // 0.4567 becomes 457.
        bar->setRange(0, 1000);
        bar->setValue(int(std::lround(std::clamp(*state.progress, 0.0, 1.0) * 1000)));
    } else {
        // Moving without a value while the total is unknown.
        bar->setRange(0, 0);
    }
}

QString updateProgressText(const WindowsUpdateState &state, const AppLocalizations &texts, const QString &siteDomain)
{
    switch (state.phase) {
    case WindowsUpdatePhase::Downloading:
        return texts.updateDownloading().arg(updatePercent(state.progress));
    case WindowsUpdatePhase::Verifying:
        return texts.updateVerifying();
    case WindowsUpdatePhase::Launching:
        return texts.updateLaunching();
    case WindowsUpdatePhase::Error:
        // The updater's fixed message serves as a marker here: it is swapped for the text in the
        // interface language. A state without an error does not match and falls through to the
        // advice.
        if (state.error == updates::WindowsUpdater::noConnectionMessage())
            return texts.updateNoConnection();
        // Other messages are shown as they came, in whatever language they were written.
        if (state.error && !state.error->isEmpty())
            return *state.error;
        return texts.updateErrorAdvice().arg(siteDomain);
    default:
        return {};
    }
}

QCoro::Task<bool> confirmWindowsUpdateFrom(QPointer<QWidget> parent, QString label, QString code)
{
    // The controller calls back at a time of its own choosing, when the window may be gone.
    // Without this test the null pointer would open a dialog with no parent.
    if (!parent)
        co_return false;
    const bool confirmed = co_await confirmWindowsUpdate(parent, label, code);
    co_return confirmed;
}

QCoro::Task<std::optional<QString>> applyWindowsUpdate(ServiceContainer &services, QPointer<QWidget> asker)
{
    // Read before any waiting, so the question comes in the language that was set when the button
    // was pressed.
    const QString code = services.localePreference().value();
    updates::WindowsUpdateController &controller = services.windowsUpdate();
    // The asker and code are captured by value and copied again into the coroutine's parameters,
    // so the question depends neither on this lambda nor on the widget that was pressed.
    const updates::WindowsUpdateController::Confirm confirm = [asker, code](QString label) {
        return confirmWindowsUpdateFrom(asker, label, code);
    };
    // failureOf() catches what derives from std::exception and returns its text; a task that ends
    // normally gives nothing.
    co_return co_await failureOf(controller.apply(confirm));
}

QCoro::Task<bool> confirmWindowsUpdate(QWidget *parent, QString label, QString code)
{
    const AppLocalizations &texts = appLocalizationsFor(code);
    // The parent deletes the dialog along with itself, which can happen during the wait below; the
    // QPointer then turns null.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("updateConfirmDialog"));
    dialog->setWindowTitle(texts.updateConfirmTitle());
    QLabel *title = makeTitleLabel(texts.updateConfirmTitle());
    title->setObjectName(QStringLiteral("updateConfirmTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    title->setFont(titleFont);
    auto *message = new QLabel(texts.updateConfirmMessage().arg(label));
    message->setObjectName(QStringLiteral("updateConfirmMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    auto *later = bannerButton("updateConfirmLater", QStringLiteral("text"));
    later->setLabel(texts.updateLater());
    auto *now = bannerButton("updateConfirmNow", QStringLiteral("filled"));
    now->setLabel(texts.updateNow());
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(now, &QPushButton::clicked, dialog, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(later);
    buttons->addWidget(now);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(title);
    column->addWidget(message);
    column->addLayout(buttons);
    dialog->setMinimumWidth(440);
    dialog->setMaximumWidth(520);
    QDialog *opened = dialog;
    const int result = co_await openDialog(opened);
    // Null when the parent took the dialog with it. Otherwise deletion is left to the event loop,
    // as the dialog may still be in the middle of the signal that ended the wait.
    if (dialog)
        dialog->deleteLater();
    // Only an explicit acceptance counts as yes; any other result is a no.
    co_return result == QDialog::Accepted;
}

// The parts start without a parent and become the banner's children when their layouts are added
// to the column set on it. The services are kept by reference and must outlive the banner.
WindowsUpdateBanner::WindowsUpdateBanner(ServiceContainer &services, QWidget *parent)
    : QFrame(parent)
    , m_services(services)
    , m_icon(new ForegroundIcon(QStringLiteral("system_update")))
    , m_text(new QLabel)
    , m_later(bannerButton("updateLaterButton", QStringLiteral("text")))
    , m_apply(bannerButton("updateApplyButton", QStringLiteral("filled")))
    , m_check(bannerButton("updateCheckButton", QStringLiteral("text")))
    , m_progress(new QProgressBar)
    , m_notes(smallLine("updateReleaseNotes"))
    , m_elevation(smallLine("updateElevationNote"))
{
    setObjectName(QStringLiteral("updateBanner"));
    setProperty("role", QStringLiteral("updateBanner"));
    m_text->setObjectName(QStringLiteral("updateBannerText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    QFont semibold = m_text->font();
    semibold.setWeight(QFont::DemiBold);
    m_text->setFont(semibold);
    m_progress->setObjectName(QStringLiteral("updateProgress"));
    m_progress->setTextVisible(false);
    m_progress->setProperty("role", QStringLiteral("linearProgress"));
    m_progress->setFixedHeight(4);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The row already puts 8 between its widgets, so only the missing 4 is added to reach the gap
    // of 12.
    row->addSpacing(kIconGap - row->spacing());
    row->addWidget(m_text, 1);
    row->addWidget(m_later);
    row->addWidget(m_apply);
    row->addWidget(m_check);

    // The lines under the row start under the text.
    auto *details = new QVBoxLayout;
    // Icon and gap together, 22 + 12 = 34, which is where the text above begins.
    details->setContentsMargins(kBannerIconSize + kIconGap, 0, 0, 0);
    details->setSpacing(4);
    details->addWidget(m_progress);
    details->addWidget(m_notes);
    details->addWidget(m_elevation);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 12, 8);
    column->setSpacing(4);
    column->addLayout(row);
    column->addLayout(details);

    updates::WindowsUpdateController &controller = m_services.windowsUpdate();
    // The buttons start the controller's work and leave the rest to the state.
    connect(m_later, &QPushButton::clicked, this, [this, &controller] {
        // This has to come before dismiss(): once the banner is hidden, Qt has already moved the
        // focus on from the button.
        handBackFocus();
        controller.dismiss();
    });
    connect(m_check, &QPushButton::clicked, this, [this, &controller] {
        handBackFocus();
        // Not awaited, since the outcome arrives through stateChanged.
        controller.check(true);
    });
    // Where the keyboard was before it came to the banner.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Only a move from outside the banner, within the same window, is remembered. Going from a
        // page's field to one button and on to the next still leaves the field remembered.
        if (now && isAncestorOf(now) && old && old != this && !isAncestorOf(old) && old->window() == window())
            m_focusBefore = old;
    });
    connect(m_apply, &QPushButton::clicked, this, [this] { apply(); });
    connect(&controller, &updates::WindowsUpdateController::stateChanged, this, &WindowsUpdateBanner::render);
    connect(&m_services.localePreference(), &StateCellBase::changed, this, &WindowsUpdateBanner::render);
    // The signals tell only of later changes, so the state that already holds is drawn here.
    render();
}

void WindowsUpdateBanner::handBackFocus()
{
    // A button can be clicked while the keyboard is elsewhere; then there is nothing to hand back.
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !isAncestorOf(focused))
        return;
    // The remembered widget may have been deleted, hidden or disabled since, and could not take
    // the focus.
    if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled()) {
        m_focusBefore->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A directly connected slot runs before this returns, so the comparison that follows can tell
    // whether it moved the focus.
    Q_EMIT focusReleased();
    // Nobody took it: the window keeps it, and no button gets it.
    if (QApplication::focusWidget() == focused)
        window()->setFocus(Qt::OtherFocusReason);
}

bool WindowsUpdateBanner::shouldShow(const WindowsUpdateState &state)
{
    // Dismissal comes before the phase, so it hides a running download or a failure as well.
    if (state.dismissed)
        return false;
    switch (state.phase) {
    case WindowsUpdatePhase::Available:
    case WindowsUpdatePhase::Downloading:
    case WindowsUpdatePhase::Verifying:
    case WindowsUpdatePhase::Ready:
    case WindowsUpdatePhase::Launching:
    case WindowsUpdatePhase::Error:
        return true;
    default:
        return false;
    }
}

QString WindowsUpdateBanner::mainText(const WindowsUpdateState &state, const AppLocalizations &texts,
                                      const QString &siteDomain)
{
    if (isInstallPhase(state.phase) || state.phase == WindowsUpdatePhase::Error)
        return updateProgressText(state, texts, siteDomain);
    // Without a version label the general title is used, as the other sentence would be left with
    // a gap.
    const QString label = state.versionLabel();
    return label.isEmpty() ? texts.updateTitle() : texts.updateAvailable().arg(label);
}

QCoro::Task<> WindowsUpdateBanner::apply()
{
    // The banner can be deleted while the update is being applied, so members may be touched
    // afterwards only through this pointer.
    QPointer<WindowsUpdateBanner> self(this);
    // The question is asked over the window and not the banner, so it does not vanish if the
    // banner does.
    const std::optional<QString> failure = co_await applyWindowsUpdate(m_services, window());
    if (self && failure)
        Q_EMIT messageRequested(*failure);
}

void WindowsUpdateBanner::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The icon follows the text's colour when the theme changes.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        m_icon->update();
}

// Works out the whole content from the controller's state and the language, so it can run at any
// time and repeatedly. It leaves showing or hiding the banner itself to the shell.
void WindowsUpdateBanner::render()
{
    const WindowsUpdateState &state = m_services.windowsUpdate().state();
    const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
    const QString site = m_services.windowsUpdater().setup().siteDomain;
    const WindowsUpdatePhase phase = state.phase;
    const bool failed = phase == WindowsUpdatePhase::Error;
    // Also true for phases such as checking, but shouldShow() is false for those.
    const bool offering = !isInstallPhase(phase) && !failed;

    m_text->setText(mainText(state, texts, site));
    m_later->setLabel(texts.updateLater());
    m_apply->setLabel(state.isInnoInstall ? texts.updateNow() : texts.updateFromSite());
    m_check->setLabel(texts.updateCheck());
    // A failure (often only no connection) can be put away like an offer.
    m_later->setVisible(offering || failed);
    // An offer thus has "later" and "apply", a failure has "later" and "check", and a running
    // installation has no button.
    m_apply->setVisible(offering);
    m_check->setVisible(failed);

    showUpdateProgress(m_progress, state);
    // Without a manifest the notes are empty and their line is hidden.
    const QString notes = state.manifest ? state.manifest->releaseNotes : QString();
    // Stricter than offering: in the Ready phase the buttons stay, but the notes and the elevation
    // line go.
    const bool available = phase == WindowsUpdatePhase::Available;
    m_notes->setText(notes);
    m_notes->setVisible(available && !notes.isEmpty());
    m_elevation->setText(texts.updateNeedsElevation());
    m_elevation->setVisible(available && state.needsElevation);
}

} // namespace bovira
