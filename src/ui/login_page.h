#pragma once

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace bovira {

class ActionButton;
class LanguageSelector;
class ServiceContainer;

// Where a user signs in; leads to the registration and password-reset pages
// and offers to send the confirmation e-mail again when the server asks for it.
class LoginPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kResendCooldownSeconds = 60;

    // Where the page leads; its host opens the other pages.
    struct Actions
    {
        // After a sign-in.
        std::function<void()> loggedIn;
        // "Criar conta": the registration page.
        std::function<void()> openRegister;
        // "Esqueci a senha": the password-reset page.
        std::function<void()> openForgotPassword;
    };

    LoginPage(ServiceContainer &services, Actions actions, QWidget *parent = nullptr);

    // The length of one second of the resend count-down (tests shorten it).
    void setTick(std::chrono::milliseconds tick);

    bool isBusy() const { return m_busy; }
    bool isResending() const { return m_resending; }
    int cooldown() const;

Q_SIGNALS:
    // A sign-in or a resend ended, whatever its outcome.
    void requestFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> submit();
    QCoro::Task<> resendConfirmation();
    void setLanguage(const QString &code);
    void retranslate();
    void render();

    ServiceContainer &m_services;
    Actions m_actions;
    LanguageSelector *m_language = nullptr;
    QLabel *m_identifierCaption = nullptr;
    QLineEdit *m_identifier = nullptr;
    QLabel *m_passwordCaption = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_info = nullptr;
    ActionButton *m_signIn = nullptr;
    ActionButton *m_resend = nullptr;
    QPushButton *m_forgotLink = nullptr;
    QPushButton *m_registerLink = nullptr;
    bool m_busy = false;
    bool m_resending = false;
    bool m_resendOffered = false;
    std::optional<QString> m_errorText;
    std::optional<QString> m_infoText;
};

} // namespace bovira
