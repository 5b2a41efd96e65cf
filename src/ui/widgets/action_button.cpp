/*
 * Turns a few stored facts (label, icon, busy, allowed, seconds left) into what the button shows.
 * Most setters store one fact and call render(), which works out text, icon, spinner and enabled
 * state afresh, so calls may come in any order. The timer feeds the same path once per tick while
 * a cool-down runs.
 */
#include "ui/widgets/action_button.h"

#include "config/bovira_theme.h"
#include "ui/widgets/spinner.h"

#include <QStyle>

namespace bovira {

ActionButton::ActionButton(const QString &variant, QWidget *parent)
    : QPushButton(parent)
    , m_spinner(new Spinner(18, this))
{
    m_spinner->hide();
    m_timer.setInterval(std::chrono::seconds(1));
    // The last tick stops the timer and sets 0 before render(), so the button can be enabled again
    // by the time listeners hear of it. startCooldown(3) emits 3, 2, 1, 0.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_cooldown > 1) {
            --m_cooldown;
        } else {
            m_timer.stop();
            m_cooldown = 0;
        }
        render();
        Q_EMIT cooldownChanged(m_cooldown);
    });
    setVariant(variant);
}

void ActionButton::setVariant(const QString &variant)
{
    setProperty("variant", variant);
    const bool onColour = variant == QLatin1StringView("filled") || variant == QLatin1StringView("dangerFilled");
    if (onColour)
        m_spinner->setColor(BoviraTheme::kOnPrimary);
    else
        m_spinner->setColor(variant == QLatin1StringView("danger") ? BoviraTheme::kDanger : BoviraTheme::kPrimary);
    // A style sheet matches the "variant" property when the widget is polished, so without this
    // the old look would stay.
    style()->unpolish(this);
    style()->polish(this);
}

void ActionButton::setLabel(const QString &label)
{
    m_label = label;
    render();
}

void ActionButton::setCooldownLabel(std::function<QString(int)> label)
{
    m_cooldownLabel = std::move(label);
    render();
}

void ActionButton::setLeadingIcon(const QIcon &icon)
{
    m_icon = icon;
    render();
}

void ActionButton::setBusy(bool busy)
{
    m_busy = busy;
    render();
}

void ActionButton::startCooldown(int seconds)
{
    m_timer.stop();
    // A negative count becomes 0: no timer starts, yet 0 is still emitted.
    m_cooldown = qMax(0, seconds);
    if (m_cooldown > 0)
        m_timer.start();
    render();
    Q_EMIT cooldownChanged(m_cooldown);
}

void ActionButton::setAllowed(bool allowed)
{
    m_allowed = allowed;
    render();
}

void ActionButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    // No layout holds the spinner, so it is centred by hand at each resize.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void ActionButton::render()
{
    if (m_busy)
        setText(QString());
    else if (m_cooldown > 0 && m_cooldownLabel)
        setText(m_cooldownLabel(m_cooldown));
    else
        setText(m_label);
    setIcon(m_busy ? QIcon() : m_icon);
    m_spinner->setVisible(m_busy);
    // A cool-down disables the button even when no cool-down text is set; it then keeps its plain
    // label.
    setEnabled(m_allowed && !m_busy && m_cooldown == 0);
}

} // namespace bovira
