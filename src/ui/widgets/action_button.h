#pragma once

#include <QIcon>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>

namespace bovira {

class Spinner;

// A push button that can show a small spinner in place of its label while
// its work runs, and can hold itself back for a count-down after it ran.
class ActionButton : public QPushButton
{
    Q_OBJECT
public:
    // "filled" (white spinner on the primary colour), "tonal", "danger"
    // (outlined red), "dangerFilled" (white spinner on red), "outlined" or "text".
    explicit ActionButton(const QString &variant = QStringLiteral("filled"), QWidget *parent = nullptr);

    void setVariant(const QString &variant);

    // The label, or while cooling down the text for the seconds left.
    void setLabel(const QString &label);
    void setCooldownLabel(std::function<QString(int seconds)> label);
    // An icon before the label, hidden while busy.
    void setLeadingIcon(const QIcon &icon);
    const QIcon &leadingIcon() const { return m_icon; }

    // Busy: the spinner replaces the label and the button is disabled.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    // Counts `seconds` down, one per tick; the button is disabled until it
    // reaches 0. Starting again restarts from the full count.
    void startCooldown(int seconds);
    int cooldown() const { return m_cooldown; }
    // The length of one count; tests make it shorter.
    void setTick(std::chrono::milliseconds tick) { m_timer.setInterval(tick); }

    // Whether the page allows a press (the button adds busy and cool-down).
    void setAllowed(bool allowed);

    Spinner *spinner() const { return m_spinner; }

Q_SIGNALS:
    void cooldownChanged(int seconds);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();

    Spinner *m_spinner;
    QString m_label;
    QIcon m_icon;
    std::function<QString(int)> m_cooldownLabel;
    QTimer m_timer;
    int m_cooldown = 0;
    bool m_busy = false;
    bool m_allowed = true;
};

} // namespace bovira
