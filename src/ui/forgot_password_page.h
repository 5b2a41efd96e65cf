#pragma once

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace bovira {

class ActionButton;
class AuthRepository;

// Asks the server to e-mail a password-reset link; afterwards offers to send
// again after a cool-down. Portuguese only.
class ForgotPasswordPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCooldownSeconds = 60;

    // `tick` is the cool-down's second; tests make it shorter.
    explicit ForgotPasswordPage(AuthRepository &auth, QWidget *parent = nullptr,
                                std::chrono::milliseconds tick = std::chrono::seconds(1));

    int cooldown() const;
    bool isBusy() const { return m_busy; }

    // Empty when valid, else the message under the field.
    static QString validateEmail(const QString &text);

Q_SIGNALS:
    // "Voltar ao login".
    void closeRequested();
    // A request ended (for tests and for whoever waits on the page).
    void requestFinished();

private:
    QCoro::Task<> submit(bool isResend);
    void render();

    AuthRepository &m_auth;
    QLabel *m_title;
    QLabel *m_intro;
    QLineEdit *m_email;
    QLabel *m_error;
    QLabel *m_sent;
    ActionButton *m_main;
    QPushButton *m_back;
    bool m_busy = false;
    std::optional<QString> m_errorText;
    std::optional<QString> m_sentMessage;
};

} // namespace bovira
