/*
 * Shows the update's phase in the settings and lets one button act on it. The controller's state
 * is the only source: each change of it, or of the language, runs render(), which sets the status
 * line, the bar and the button's look. Pressing the button reads the phase again and either
 * applies the offered update or starts a check, whose result returns as a new state. A timer turns
 * the spinner between renders, so render() must start and stop it in step with the phase.
 */
#include "ui/widgets/windows_update_settings_body.h"

#include "config/bovira_theme.h"
#include "data/updates/windows_updater.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/windows_update_banner.h"
#include "util/errors.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace bovira {

using updates::WindowsUpdatePhase;
using updates::WindowsUpdateState;

namespace {

// Counts checking as work too, unlike the banner's install phases, because this button is what
// starts a check.
bool isWorkingPhase(WindowsUpdatePhase phase)
{
    return phase == WindowsUpdatePhase::Checking || phase == WindowsUpdatePhase::Downloading
           || phase == WindowsUpdatePhase::Verifying || phase == WindowsUpdatePhase::Launching;
}

// Used by both press() and render(), so that what the button says and what it does stay in
// agreement.
bool isOffered(WindowsUpdatePhase phase)
{
    return phase == WindowsUpdatePhase::Available || phase == WindowsUpdatePhase::Ready;
}

constexpr int kSpinnerSize = 16;

// One frame of the small spinner shown in the button's icon place.
QIcon spinnerFrame(int angle)
{
    // The pixmap has 32 pixels a side but a ratio of 2, so the drawing below still counts in 16
    // units and stays sharp on dense screens.
    const qreal scale = 2.0;
    QPixmap pixmap(int(kSpinnerSize * scale), int(kSpinnerSize * scale));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(BoviraTheme::kPrimary, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Angles are in sixteenths of a degree and run counter-clockwise, so the minus sign makes the
    // arc turn clockwise. It spans 270 degrees, leaving a quarter open. The inset of 1.5 leaves
    // room for half the pen's width, 1, and half a unit to spare.
    painter.drawArc(QRectF(1.5, 1.5, kSpinnerSize - 3, kSpinnerSize - 3), -angle * 16, 270 * 16);
    // Painting has to be finished before the pixmap is handed to the icon.
    painter.end();
    QIcon icon;
    // The same frame whether the button is enabled or not.
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

} // namespace

WindowsUpdateSettingsBody::WindowsUpdateSettingsBody(ServiceContainer &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_status(new QLabel)
    , m_progress(new QProgressBar)
    , m_button(new ActionButton(QStringLiteral("outlined")))
{
    setObjectName(QStringLiteral("updateSettingsBody"));
    m_status->setObjectName(QStringLiteral("updateStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_progress->setObjectName(QStringLiteral("updateProgress"));
    m_progress->setTextVisible(false);
    m_progress->setProperty("role", QStringLiteral("linearProgress"));
    m_progress->setFixedHeight(4);
    m_button->setObjectName(QStringLiteral("updateButton"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_status);
    column->addSpacing(8);
    column->addWidget(m_progress);
    column->addSpacing(12);
    // Aligned left, the button keeps its own width and does not stretch across the column.
    column->addWidget(m_button, 0, Qt::AlignLeft);

    // Steps of 30 degrees every 80 ms make a full turn in twelve steps, a little under a second.
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // Wraps at a full turn: 330 is followed by 0.
        m_angle = (m_angle + 30) % 360;
        m_button->setLeadingIcon(spinnerFrame(m_angle));
    });
    connect(m_button, &QPushButton::clicked, this, [this] { press(); });
    connect(&m_services.windowsUpdate(), &updates::WindowsUpdateController::stateChanged, this,
            &WindowsUpdateSettingsBody::render);
    connect(&m_services.localePreference(), &StateCellBase::changed, this, &WindowsUpdateSettingsBody::render);
    // Draws the state that holds already, as no signal will come for it.
    render();
}

QString WindowsUpdateSettingsBody::statusText(const WindowsUpdateState &state, const AppLocalizations &texts,
                                              const QString &siteDomain)
{
    switch (state.phase) {
    case WindowsUpdatePhase::Checking:
        return texts.updateChecking();
    case WindowsUpdatePhase::UpToDate:
        // An unknown installed version leaves its place in the sentence empty.
        return texts.updateUpToDate().arg(state.installedLabel.value_or(QString()));
    case WindowsUpdatePhase::Available:
    case WindowsUpdatePhase::Ready:
        return texts.updateAvailable().arg(state.versionLabel());
    case WindowsUpdatePhase::Downloading:
    case WindowsUpdatePhase::Verifying:
    case WindowsUpdatePhase::Launching:
    case WindowsUpdatePhase::Error:
        return updateProgressText(state, texts, siteDomain);
    // The empty text makes render() hide the status line.
    default:
        return {};
    }
}

QCoro::Task<> WindowsUpdateSettingsBody::press()
{
    updates::WindowsUpdateController &controller = m_services.windowsUpdate();
    // Decided by the state at the moment of the press, not by the label. The button is blocked in
    // the working phases, so a check starts when idle, up to date or after a failure.
    if (!isOffered(controller.state().phase)) {
        // Nothing of this widget is touched after the wait, so this path needs no QPointer.
        co_await controller.check(true);
        co_return;
    }
    // The section may be closed while the update is being applied; the signal is sent only if it
    // still exists.
    QPointer<WindowsUpdateSettingsBody> self(this);
    const std::optional<QString> failure = co_await applyWindowsUpdate(m_services, window());
    if (self && failure)
        Q_EMIT messageRequested(*failure);
}

void WindowsUpdateSettingsBody::render()
{
    const WindowsUpdateState &state = m_services.windowsUpdate().state();
    const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
    const WindowsUpdatePhase phase = state.phase;
    const bool failed = phase == WindowsUpdatePhase::Error;

    const QString status = statusText(state, texts, m_services.windowsUpdater().setup().siteDomain);
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
    const QString role = failed ? QStringLiteral("error") : QStringLiteral("description");
    // Style sheet rules that depend on a property are not worked out again when it changes, hence
    // the unpolish and polish. They run only when the role differs, as render() is called for each
    // change of state.
    if (m_status->property("role").toString() != role) {
        m_status->setProperty("role", role);
        m_status->style()->unpolish(m_status);
        m_status->style()->polish(m_status);
    }
    // Set after the polish, which may give the label a font from the style. Only the size is
    // replaced.
    QFont font = m_status->font();
    font.setPixelSize(13);
    m_status->setFont(font);

    showUpdateProgress(m_progress, state);

    if (isOffered(phase)) {
        m_button->setVariant(QStringLiteral("filled"));
        m_button->setLeadingIcon(MaterialIcons::icon(QStringLiteral("system_update"), BoviraTheme::kOnPrimary, 18));
        m_button->setLabel(state.isInnoInstall ? texts.updateNow() : texts.updateFromSite());
    } else if (failed) {
        m_button->setVariant(QStringLiteral("filled"));
        m_button->setLeadingIcon(MaterialIcons::icon(QStringLiteral("refresh"), BoviraTheme::kOnPrimary, 18));
        m_button->setLabel(texts.updateCheck());
    } else {
        // While busy the label stays, a spinner takes the icon's place and
        // the button cannot be pressed.
        const bool busy = isWorkingPhase(phase);
        m_button->setVariant(QStringLiteral("outlined"));
        // Starting from the current angle keeps the arc from jumping back when a progress report
        // draws the button anew.
        m_button->setLeadingIcon(busy ? spinnerFrame(m_angle)
                                      : MaterialIcons::themedIcon(QStringLiteral("refresh"), ThemeColor::OnSurface));
        m_button->setLabel(texts.updateCheck());
        m_button->setAllowed(!busy);
        // Starting a running timer would begin its interval again, and progress reports closer
        // together than 80 ms would keep it from ever firing.
        if (busy && !m_spin.isActive())
            m_spin.start();
    }
    // Also covers the offered and failed branches, which do not unblock the button themselves. The
    // timer must stop here, or its next tick would put the spinner over the icon just set.
    if (!isWorkingPhase(phase)) {
        m_spin.stop();
        m_button->setAllowed(true);
    }
}

} // namespace bovira
