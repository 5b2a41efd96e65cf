#pragma once

#include "ui/widgets/challenge_view.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace bovira {

class ActionButton;
class LanguageSelector;
class ServiceContainer;
class Spinner;

// Creates an account on the server, with the human-verification challenge
// when the server publishes a site key. An answer with tokens signs the new
// user in at once; otherwise the page shows the server's message.
class RegisterPage : public QWidget
{
    Q_OBJECT
public:
    // `onRegistered` runs after a registration that signed the user in.
    RegisterPage(ServiceContainer &services, ChallengeFactory challenge, std::function<void()> onRegistered,
                 QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    bool isLoadingConfig() const { return m_loadingConfig; }
    std::optional<QString> siteKey() const { return m_siteKey; }
    QString challengeToken() const { return m_challengeToken; }
    QString language() const { return m_language; }

Q_SIGNALS:
    // Back to the sign-in page without a result.
    void closeRequested();
    // The public configuration was read (or failed to be).
    void configLoaded();
    // A registration request ended, whatever its outcome.
    void requestFinished();

private:
    QCoro::Task<> loadPublicConfig();
    QCoro::Task<> submit();
    bool validate();
    void onLanguageChanged(const QString &code);
    void showChallenge();
    void retranslate();
    void render();

    ServiceContainer &m_services;
    ChallengeFactory m_challengeFactory;
    std::function<void()> m_onRegistered;

    QLabel *m_title;
    QLabel *m_intro;
    QWidget *m_form;
    QLabel *m_emailCaption;
    QLineEdit *m_email;
    QLabel *m_emailError;
    QLabel *m_usernameCaption;
    QLineEdit *m_username;
    QLabel *m_usernameError;
    QLabel *m_firstNameCaption;
    QLineEdit *m_firstName;
    QLabel *m_lastNameCaption;
    QLineEdit *m_lastName;
    LanguageSelector *m_languageSelector;
    QLabel *m_passwordCaption;
    QLineEdit *m_password;
    QLabel *m_passwordError;
    QLabel *m_confirmationCaption;
    QLineEdit *m_confirmation;
    QLabel *m_confirmationError;
    QLabel *m_error;
    Spinner *m_configSpinner;
    QVBoxLayout *m_challengeSlot;
    QWidget *m_challenge = nullptr;
    ActionButton *m_create;
    QFrame *m_resultBox;
    QLabel *m_result;
    QPushButton *m_goToSignIn;
    QLabel *m_question;
    QPushButton *m_signInLink;

    bool m_busy = false;
    bool m_loadingConfig = true;
    std::optional<QString> m_errorText;
    std::optional<QString> m_resultMessage;
    std::optional<QString> m_siteKey;
    QString m_challengeToken;
    QString m_language;
};

} // namespace bovira
