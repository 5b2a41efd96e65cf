/*
 * Runs account registration: a form, an optional human-verification step and the request that
 * creates the account. On construction the page fetches the public configuration, and submitting
 * stays blocked until that has finished, because it decides whether a challenge is needed.
 * submit() then validates, sends the registration and either binds the signed-in user and calls
 * the host, or shows the server's message in place of the form. The coroutines and handlers change
 * member state and then call render(), which brings the widgets into line with it. The page can be
 * destroyed during a wait, so the coroutines check a QPointer before touching members again.
 */
#include "ui/register_page.h"

#include "config/bovira_theme.h"
#include "data/auth/auth_repository.h"
#include "data/auth/registration_validator.h"
#include "data/auth/session_service.h"
#include "data/settings/app_preferences.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/language_selector.h"
#include "ui/widgets/spinner.h"
#include "util/attempt.h"
#include "util/locale_codes.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace bovira {

namespace {

// The edit has no parent yet; it gets one when the constructor adds it to the form's layout.
QLineEdit *makeEdit(const char *objectName, Qt::InputMethodHints hints = Qt::ImhNone)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    edit->setInputMethodHints(hints);
    return edit;
}

// The origin (scheme, host and port) of the server address, without its path.
QString originOf(const QUrl &url)
{
    // User info goes along with the path, so credentials written into the server address don't
    // reach the challenge. A port stays, since it is part of an origin.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::StripTrailingSlash);
}

} // namespace

// Creates the widgets without parents in the initializer list, then hands them to layouts,
// connects them and starts loading the configuration. The state and texts are filled in by
// retranslate() and render(), not here, so a language change later takes the same path.
RegisterPage::RegisterPage(ServiceContainer &services, ChallengeFactory challenge, std::function<void()> onRegistered,
                           QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_challengeFactory(std::move(challenge))
    , m_onRegistered(std::move(onRegistered))
    , m_title(makeTitleLabel())
    , m_intro(makeCaption())
    , m_form(new QWidget)
    , m_emailCaption(makeCaption())
    , m_email(makeEdit("email", Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText))
    , m_emailError(makeErrorLabel("emailError"))
    , m_usernameCaption(makeCaption())
    , m_username(makeEdit("username", Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText))
    , m_usernameError(makeErrorLabel("usernameError"))
    , m_firstNameCaption(makeCaption())
    , m_firstName(makeEdit("firstName"))
    , m_lastNameCaption(makeCaption())
    , m_lastName(makeEdit("lastName"))
    , m_languageSelector(new LanguageSelector)
    , m_passwordCaption(makeCaption())
    , m_password(makeEdit("password"))
    , m_passwordError(makeErrorLabel("passwordError"))
    , m_confirmationCaption(makeCaption())
    , m_confirmation(makeEdit("confirmation"))
    , m_confirmationError(makeErrorLabel("confirmationError"))
    , m_error(makeErrorLabel("error"))
    , m_configSpinner(new Spinner(20))
    , m_challengeSlot(new QVBoxLayout)
    , m_create(new ActionButton(QStringLiteral("filled")))
    , m_resultBox(new QFrame)
    , m_result(makeCaption())
    , m_goToSignIn(new QPushButton)
    , m_question(makeCaption())
    , m_signInLink(new QPushButton)
{
    setObjectName(QStringLiteral("registerPage"));
    m_intro->setProperty("role", QStringLiteral("muted"));
    m_question->setProperty("role", QStringLiteral("muted"));
    m_question->setWordWrap(false);
    addPasswordToggle(m_password);
    addPasswordToggle(m_confirmation);
    m_create->setObjectName(QStringLiteral("createButton"));
    m_result->setObjectName(QStringLiteral("resultMessage"));
    m_resultBox->setObjectName(QStringLiteral("resultBox"));
    m_resultBox->setProperty("role", QStringLiteral("notice"));
    auto *resultLayout = new QVBoxLayout(m_resultBox);
    resultLayout->setContentsMargins(14, 14, 14, 14);
    resultLayout->addWidget(m_result);
    m_goToSignIn->setObjectName(QStringLiteral("goToSignInButton"));
    m_goToSignIn->setProperty("variant", QStringLiteral("filled"));
    m_signInLink->setObjectName(QStringLiteral("signInLink"));
    m_signInLink->setProperty("variant", QStringLiteral("text"));
    m_signInLink->setCursor(Qt::PointingHandCursor);
    m_configSpinner->setObjectName(QStringLiteral("configSpinner"));

    auto *fields = new QVBoxLayout(m_form);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    // The order here is the order on screen. Each error label follows its field, and the general
    // error comes last, just above the spinner, challenge and button.
    for (QWidget *widget : std::initializer_list<QWidget *>{
             m_emailCaption, m_email, m_emailError, m_usernameCaption, m_username, m_usernameError,
             m_firstNameCaption, m_firstName, m_lastNameCaption, m_lastName, m_languageSelector,
             m_passwordCaption, m_password, m_passwordError, m_confirmationCaption, m_confirmation,
             m_confirmationError, m_error})
        fields->addWidget(widget);
    fields->addWidget(m_configSpinner, 0, Qt::AlignHCenter);
    // Holds the place between the fields and the button; showChallenge() fills it later, if a
    // challenge is needed at all.
    fields->addLayout(m_challengeSlot);
    fields->addWidget(m_create);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_question);
    bottom->addWidget(m_signInLink);
    bottom->addStretch();

    auto *form = new QVBoxLayout;
    form->addWidget(m_title);
    form->addWidget(m_intro);
    form->addWidget(m_form);
    form->addWidget(m_resultBox);
    form->addWidget(m_goToSignIn);
    form->addLayout(bottom);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    addFormCard(page, form, 420);

    connect(m_create, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_confirmation, &QLineEdit::returnPressed, this, [this] {
        // Return has to obey the same gate as a click, because submit() is called directly here
        // and not through the button.
        if (m_create->isEnabled())
            submit();
    });
    const QList<QLineEdit *> chain{m_email, m_username, m_firstName, m_lastName};
    // Return moves the focus to the next field. Four fields give three links, from email to
    // username, first name and last name; the bound `i + 1 < size` stops before the last, which
    // has no successor in the list.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        QLineEdit *next = chain.at(i + 1);
        connect(chain.at(i), &QLineEdit::returnPressed, next, [next] { next->setFocus(); });
    }
    connect(m_password, &QLineEdit::returnPressed, m_confirmation, [this] { m_confirmation->setFocus(); });
    connect(m_goToSignIn, &QPushButton::clicked, this, &RegisterPage::closeRequested);
    connect(m_signInLink, &QPushButton::clicked, this, &RegisterPage::closeRequested);
    connect(m_languageSelector, &LanguageSelector::languageChosen, this, &RegisterPage::onLanguageChanged);
    // The page follows the shared preference and not just its own selector, so a language changed
    // elsewhere is picked up too.
    connect(&m_services.localePreference(), &StateCellBase::changed, this, &RegisterPage::retranslate);

    // Must be set before retranslate(), which ends in render(), and that writes `m_language` into
    // the selector.
    m_language = LocaleCodes::normalize(m_services.localePreference().value());
    retranslate();
    // Started last: the coroutine's continuation uses the widgets and the challenge slot set up
    // above. Its task is not awaited; the end is announced by `configLoaded`.
    loadPublicConfig();
}

// Finds out whether registration needs a challenge. A failed request, a reply that is not an
// object, and a missing or non-string key all end the same way, with an empty key and a form that
// works without the challenge.
QCoro::Task<> RegisterPage::loadPublicConfig()
{
    // The pointer and `key` live in the coroutine's frame, so they stay valid across the wait even
    // when the page does not.
    QPointer<RegisterPage> self(this);
    QString key;
    try {
        const Json config = co_await m_services.authRepository().fetchPublicAuthConfig();
        if (config.is_object()) {
            const auto found = config.find("turnstile_site_key");
            if (found != config.end() && found->is_string())
                key = QString::fromStdString(found->get<std::string>());
        }
    } catch (const std::exception &) {
        // Without the configuration the form goes on without a challenge.
    }
    if (!self)
        co_return;
    // From here on the key is set, though possibly empty, which is what showChallenge() relies on
    // when it dereferences it.
    m_siteKey = key;
    // Opens the gate in submit(); render() below hides the spinner and allows the button. It is
    // cleared after a failure too, or the form could never be sent.
    m_loadingConfig = false;
    if (!key.isEmpty())
        showChallenge();
    render();
    Q_EMIT configLoaded();
}

// Builds the verification view through the host's factory and puts it in its slot. Call it once
// `m_siteKey` has a value, since it is dereferenced without a check.
void RegisterPage::showChallenge()
{
    if (!m_challengeFactory)
        return;
    ChallengeSetup setup;
    setup.siteKey = *m_siteKey;
    setup.pageOrigin = originOf(m_services.apiClient().config().baseUrl);
    QPointer<RegisterPage> self(this);
    // The view reports back through callbacks that may come after the page has gone, so they hold
    // a QPointer instead of `this`. A later token replaces the earlier one.
    setup.onToken = [self](const QString &token) {
        if (self)
            self->m_challengeToken = token;
    };
    setup.onError = [self](const QString &text) {
        if (!self)
            return;
        // An error makes the earlier token void: submit() will then ask for the verification again
        // instead of sending the old token.
        self->m_challengeToken.clear();
        self->m_errorText = text;
        self->render();
    };
    m_challenge = m_challengeFactory(setup, m_form);
    // The factory may return no view, in which case the slot stays empty.
    if (m_challenge) {
        m_challenge->setObjectName(QStringLiteral("challenge"));
        m_challengeSlot->addWidget(m_challenge, 0, Qt::AlignHCenter);
    }
}

// Checks the four restricted fields and shows or clears their error labels. Names are not checked
// here, so they can be empty.
bool RegisterPage::validate()
{
    const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
    // The checks are worked out up front and joined at the end, so a short circuit can't hide the
    // later errors: with a bad email and a bad password, both are marked in one go.
    const bool emailOk = RegistrationValidator::isValidEmail(m_email->text());
    const bool usernameOk = RegistrationValidator::isValidUsername(m_username->text());
    const bool passwordOk = RegistrationValidator::isValidPassword(m_password->text());
    const bool confirmationOk = RegistrationValidator::isValidConfirmation(m_password->text(), m_confirmation->text());
    // A failing field shows its own label as the error.
    showLine(m_emailError, emailOk ? QString() : texts.email());
    showLine(m_usernameError, usernameOk ? QString() : texts.username());
    showLine(m_passwordError, passwordOk ? QString() : texts.password());
    showLine(m_confirmationError, confirmationOk ? QString() : texts.confirmPassword());
    return emailOk && usernameOk && passwordOk && confirmationOk;
}

// Sends the registration once the fields and the challenge allow it. A call made while busy, while
// the configuration loads or with invalid fields ends without a signal; the paths that get further
// emit `requestFinished` as long as the page still exists at the end.
QCoro::Task<> RegisterPage::submit()
{
    if (m_busy || m_loadingConfig || !validate())
        co_return;
    // An absent key and an empty one both mean that no challenge is required. With a key but no
    // token, nothing is sent, yet `requestFinished` is emitted so that listeners still learn of
    // the outcome.
    if (!m_siteKey.value_or(QString()).isEmpty() && m_challengeToken.isEmpty()) {
        m_errorText = QStringLiteral("Conclua a verificação de segurança.");
        render();
        Q_EMIT requestFinished();
        co_return;
    }
    // Set before the first wait, so a second click or Return during the request is turned away by
    // the check at the top. Old messages are cleared at the same time.
    m_busy = true;
    m_errorText.reset();
    m_resultMessage.reset();
    render();

    Registration registration;
    registration.email = m_email->text();
    registration.username = m_username->text().trimmed();
    registration.password = m_password->text();
    registration.passwordConfirmation = m_confirmation->text();
    registration.firstName = m_firstName->text();
    registration.lastName = m_lastName->text();
    registration.language = m_language;
    // The token field is left unset when there was no challenge, instead of being sent as an empty
    // string.
    if (!m_challengeToken.isEmpty())
        registration.verificationToken = m_challengeToken;

    QPointer<RegisterPage> self(this);
    // The container outlives the page: a user signed in is bound for the
    // rest of the application even when the page has closed in the meantime.
    ServiceContainer &services = m_services;
    const Attempt<RegisterResult> registered =
        co_await attempt(services.authRepository().registerAccount(registration));
    // Refers into `registered`, which lives in the coroutine's frame and so survives the second
    // wait below.
    const std::optional<RegisterResult> &result = registered.value;
    std::optional<QString> failure = registered.failure;
    if (!self)
        co_return;
    // Three outcomes: an account that is already signed in, which still has to be bound to the
    // session; an account created without a sign-in, which gives a message; and no result, where
    // `failure` holds the reason.
    if (result && result->loggedIn) {
        failure = co_await failureOf(services.sessionService().bindLoggedInUser(registration.username));
        if (!failure) {
            // The new user must not inherit the farm chosen by an earlier one, and the cached
            // username and session are dropped. This comes before the callback, so the host meets
            // the new state. It goes through `services` because the page may have closed during
            // the binding.
            services.activeFarmId().set(std::nullopt);
            services.username().invalidate();
            services.session().invalidate();
            if (self)
                m_onRegistered();
        }
    } else if (result) {
        m_resultMessage = result->message;
    }
    // Checked again, as the page may have gone during the binding or been taken down by the
    // callback itself.
    if (!self)
        co_return;
    // Shared by a failed registration and a failed binding. In both cases the form stays up with
    // what was typed, so the user can try again.
    if (failure)
        m_errorText = failure;
    m_busy = false;
    render();
    Q_EMIT requestFinished();
}

// Applies a language picked on this page to the whole application and stores it as the preference.
void RegisterPage::onLanguageChanged(const QString &code)
{
    if (code.isEmpty())
        return;
    // Set before the shared preference: its change signal leads to retranslate() and render(),
    // which would otherwise put the old language back in the selector.
    m_language = LocaleCodes::normalize(code);
    m_services.localePreference().set(m_language);
    m_services.appPreferences().setPreferredLanguage(m_language);
}

// Sets the texts that depend on the language, then calls render() for those that depend on state.
// The general error and the result message keep the wording they came with.
void RegisterPage::retranslate()
{
    const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
    m_title->setText(texts.createAccount());
    m_intro->setText(texts.registerIntro());
    m_emailCaption->setText(texts.email());
    m_usernameCaption->setText(texts.username());
    m_firstNameCaption->setText(texts.firstName());
    m_lastNameCaption->setText(texts.lastName());
    m_languageSelector->retranslate(texts);
    m_passwordCaption->setText(texts.password());
    m_confirmationCaption->setText(texts.confirmPassword());
    m_create->setLabel(texts.createAccount());
    m_goToSignIn->setText(texts.goToSignIn());
    m_question->setText(texts.alreadyHaveAccount() + QLatin1Char(' '));
    m_signInLink->setText(texts.signIn());
    // Field errors that are showing follow the language too.
    for (auto [error, text] : {std::pair{m_emailError, texts.email()}, std::pair{m_usernameError, texts.username()},
                               std::pair{m_passwordError, texts.password()},
                               std::pair{m_confirmationError, texts.confirmPassword()}}) {
        // isHidden() tells whether the label itself was hidden. isVisible() would also be false
        // while the page is off screen, and a showing error would then keep its old language.
        if (!error->isHidden())
            error->setText(text);
    }
    render();
}

// Derives what is shown and enabled from the members alone, so it can be called at any time and as
// often as needed. Code that changes the busy, loading, error or result state calls it afterwards.
void RegisterPage::render()
{
    // A result message is what marks the registration as done: it swaps the form for the message
    // and the button back to the sign-in.
    const bool done = m_resultMessage.has_value();
    m_form->setVisible(!done);
    m_resultBox->setVisible(done);
    m_goToSignIn->setVisible(done);
    m_result->setText(m_resultMessage.value_or(QString()));
    // The fields are locked during a request, so they keep showing what was sent.
    for (QWidget *field : std::initializer_list<QWidget *>{m_email, m_username, m_firstName, m_lastName,
                                                           m_languageSelector, m_password, m_confirmation})
        field->setEnabled(!m_busy);
    m_languageSelector->setValue(m_language);
    showLine(m_error, m_errorText);
    m_configSpinner->setVisible(m_loadingConfig);
    m_create->setBusy(m_busy);
    m_create->setAllowed(!m_loadingConfig);
    // Leaving by the link is blocked during a request, so it can't close the page halfway through.
    m_signInLink->setEnabled(!m_busy);
}

} // namespace bovira
