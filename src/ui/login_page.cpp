/*
 * Builds the sign-in form and runs its two requests, the login and the resending of the
 * confirmation e-mail, as coroutines. Once under way, both set the page's flags and message texts,
 * call render(), await the service, check that the page still exists, store the outcome, render
 * again and emit requestFinished. render() turns m_busy, m_resending, m_resendOffered and the two
 * optional texts into widget state, so a change to those members shows nothing until it runs. A
 * chosen language goes into the locale preference, whose change signal comes back to the page
 * through retranslate().
 */
#include "ui/login_page.h"

#include "config/bovira_theme.h"
#include "data/api/api_client.h"
#include "data/auth/auth_repository.h"
#include "data/auth/session_service.h"
#include "data/settings/app_preferences.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/brand_icon.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/language_selector.h"
#include "ui/widgets/material_icons.h"
#include "util/attempt.h"
#include "util/locale_codes.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace bovira {

namespace {

QPushButton *makeLink(const char *objectName, QWidget *parent)
{
    auto *link = new QPushButton(parent);
    link->setObjectName(QLatin1String(objectName));
    link->setProperty("variant", QStringLiteral("text"));
    link->setCursor(Qt::PointingHandCursor);
    return link;
}

} // namespace

LoginPage::LoginPage(ServiceContainer &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("loginPage"));
    // The card is in its place before its fields are made, each in it from
    // the start: a field that changes parent after it was made is restyled.
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto *form = new QVBoxLayout;
    QWidget *card = addFormCard(page, form, 420);

    auto *brand = new QLabel(card);
    brand->setObjectName(QStringLiteral("brand"));
    brand->setPixmap(brandPixmap(56, 12));
    auto *title = makeTitleLabel(QStringLiteral("Bovira"), card);
    title->setAlignment(Qt::AlignHCenter);
    m_language = new LanguageSelector(card);
    m_identifierCaption = makeCaption({}, card);
    m_identifier = new QLineEdit(card);
    m_passwordCaption = makeCaption({}, card);
    m_password = new QLineEdit(card);
    m_error = makeErrorLabel("error", card);
    m_info = makeErrorLabel("info", card);
    m_signIn = new ActionButton(QStringLiteral("filled"), card);
    m_resend = new ActionButton(QStringLiteral("outlined"), card);
    m_forgotLink = makeLink("forgotLink", card);
    m_registerLink = makeLink("registerLink", card);

    // Made by the same helper as the error line, then given its own role. The property is set
    // before the page is first shown, because a style sheet does not look at a changed property
    // again by itself once the widget is polished.
    m_info->setProperty("role", QStringLiteral("info"));
    m_identifier->setObjectName(QStringLiteral("identifier"));
    m_identifier->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    addLeadingIcon(m_identifier, QStringLiteral("person"));
    m_password->setObjectName(QStringLiteral("password"));
    addLeadingIcon(m_password, QStringLiteral("lock"));
    addPasswordToggle(m_password);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    m_resend->setObjectName(QStringLiteral("resendButton"));
    m_resend->setLabel(QStringLiteral("Reenviar e-mail de confirmação"));
    // With 42 seconds left the button reads "Reenviar e-mail (42s)".
    m_resend->setCooldownLabel([](int seconds) { return QStringLiteral("Reenviar e-mail (%1s)").arg(seconds); });

    auto *dot = new QLabel(QStringLiteral("·"), card);
    dot->setProperty("role", QStringLiteral("muted"));
    auto *footer = new QLabel(QStringLiteral("API: ") + m_services.apiClient().config().baseUrl.toString(), card);
    footer->setObjectName(QStringLiteral("footer"));
    // Plain text keeps Qt from guessing that the address is rich text.
    footer->setTextFormat(Qt::PlainText);
    footer->setAlignment(Qt::AlignHCenter);
    footer->setWordWrap(true);
    QFont small = footer->font();
    small.setPixelSize(11);
    footer->setFont(small);
    footer->setProperty("role", QStringLiteral("faint"));

    auto *links = new QHBoxLayout;
    links->addStretch();
    links->addWidget(m_forgotLink);
    links->addWidget(dot);
    links->addWidget(m_registerLink);
    links->addStretch();

    form->addWidget(brand, 0, Qt::AlignHCenter);
    form->addWidget(title);
    form->addWidget(m_language);
    form->addWidget(m_identifierCaption);
    form->addWidget(m_identifier);
    form->addWidget(m_passwordCaption);
    form->addWidget(m_password);
    form->addWidget(m_error);
    form->addWidget(m_info);
    form->addWidget(m_signIn);
    form->addWidget(m_resend);
    form->addLayout(links);
    form->addWidget(footer);

    // The keyboard goes down the form as it reads: the fields, then the
    // sign-in button, then the rest; Enter in the user name moves on to the
    // password, Enter in the password signs in.
    setTabOrder(m_language->comboBox(), m_identifier);
    setTabOrder(m_identifier, m_password);
    setTabOrder(m_password, m_signIn);
    setTabOrder(m_signIn, m_resend);
    setTabOrder(m_resend, m_forgotLink);
    setTabOrder(m_forgotLink, m_registerLink);

    connect(m_signIn, &QPushButton::clicked, this, [this] { submit(); });
    // Enter does not pass through the sign-in button, so its busy state cannot hold this path
    // back; m_busy is tested here instead.
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (!m_busy)
            submit();
    });
    connect(m_identifier, &QLineEdit::returnPressed, this, [this] { m_password->setFocus(); });
    connect(m_resend, &QPushButton::clicked, this, [this] { resendConfirmation(); });
    // The count-down lives in the button; the page draws itself again whenever it moves.
    connect(m_resend, &ActionButton::cooldownChanged, this, &LoginPage::render);
    connect(m_forgotLink, &QPushButton::clicked, this, [this] {
        if (m_actions.openForgotPassword)
            m_actions.openForgotPassword();
    });
    connect(m_registerLink, &QPushButton::clicked, this, [this] {
        if (m_actions.openRegister)
            m_actions.openRegister();
    });
    connect(m_language, &LanguageSelector::languageChosen, this, &LoginPage::setLanguage);
    // The page is the context object, so the connection ends with it although the preference
    // belongs to the services.
    connect(&m_services.localePreference(), &StateCellBase::changed, this, &LoginPage::retranslate);
    // Fills the captions, which were made empty, and makes the first render(). It needs all the
    // widgets above to exist already.
    retranslate();
}

void LoginPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Whoever comes to this page types the user name first. A window
    // restored by the system keeps the focus where the user left it.
    if (!event->spontaneous())
        m_identifier->setFocus(Qt::OtherFocusReason);
}

void LoginPage::setTick(std::chrono::milliseconds tick)
{
    // With a tick of 10 ms the 60 steps of kResendCooldownSeconds pass in about 0.6 s.
    m_resend->setTick(tick);
}

int LoginPage::cooldown() const
{
    return m_resend->cooldown();
}

namespace {

// Signs in; a refusal because the e-mail is not confirmed yet also sets
// `emailNotVerified` before it goes on to the caller.
QCoro::Task<> signIn(SessionService &session, QString password, QString identifier, bool &emailNotVerified)
{
    // The flag is written before the rethrow, because failureOf() hands submit() just a text, from
    // which the kind of refusal could no longer be told. The reference stays valid: it points into
    // submit()'s coroutine frame, which is suspended until this one ends.
    try {
        co_await session.login(password, identifier);
    } catch (const AuthException &error) {
        emailNotVerified = error.isEmailNotVerified();
        throw;
    }
}

} // namespace

QCoro::Task<> LoginPage::submit()
{
    // The outcome of the previous attempt is wiped before the request goes out, so an old error or
    // resend offer does not stand beside a running sign-in.
    m_busy = true;
    m_errorText.reset();
    m_infoText.reset();
    m_resendOffered = false;
    render();

    // The page may be deleted while the request is under way. The coroutine's locals live in its
    // own frame and stay usable, but members may be touched after the co_await only once this
    // pointer has been checked.
    QPointer<LoginPage> self(this);
    bool emailNotVerified = false;
    // Both values are copied into the frame, so the request does not depend on the fields any
    // more.
    const QString password = m_password->text();
    const QString identifier = m_identifier->text();
    const std::optional<QString> failure =
        co_await failureOf(signIn(m_services.sessionService(), password, identifier, emailNotVerified));
    if (!self)
        co_return;
    if (!failure) {
        // Invalidated before loggedIn runs, so that what the host opens there does not start from
        // the values held before the sign-in.
        m_services.username().invalidate();
        m_services.session().invalidate();
        if (m_actions.loggedIn)
            m_actions.loggedIn();
        // The host may have closed and deleted this page inside loggedIn, hence the second check.
        if (!self)
            co_return;
    } else {
        m_errorText = failure;
        // The resend button is offered just for a refusal over an unconfirmed e-mail; another
        // failure, such as a wrong password, shows its text alone.
        m_resendOffered = emailNotVerified;
    }
    m_busy = false;
    render();
    // Has to follow render(): a disabled field does not accept the focus, and render() is what
    // enables it again.
    if (failure) {
        // The password was disabled while it was sent: ready to be typed again.
        m_password->setFocus(Qt::OtherFocusReason);
        m_password->selectAll();
    }
    // Emitted last, when the flags and widgets have settled, so a listener sees the final state
    // and may even delete the page.
    Q_EMIT requestFinished();
}

QCoro::Task<> LoginPage::resendConfirmation()
{
    const QString identifier = m_identifier->text().trimmed();
    // The check works on the trimmed text, so a field holding just spaces counts as empty. No
    // request is sent, but requestFinished still reports the end.
    if (identifier.isEmpty()) {
        m_errorText = QStringLiteral("Informe o e-mail ou usuário no campo acima.");
        render();
        Q_EMIT requestFinished();
        co_return;
    }
    // A click during the count-down or a running resend is dropped without a signal, since no new
    // request began.
    if (m_resend->cooldown() > 0 || m_resending)
        co_return;
    m_resending = true;
    m_errorText.reset();
    m_infoText.reset();
    render();

    QPointer<LoginPage> self(this);
    const Attempt<QString> answer = co_await attempt(m_services.authRepository().resendConfirmationEmail(identifier));
    if (!self)
        co_return;
    // On success the server's answer becomes the info line and the 60-second wait starts. A
    // failure starts no wait, so the user can try again at once.
    if (answer.value) {
        m_infoText = answer.value;
        m_resend->startCooldown(kResendCooldownSeconds);
    } else {
        m_errorText = answer.failure;
    }
    m_resending = false;
    render();
    Q_EMIT requestFinished();
}

void LoginPage::setLanguage(const QString &code)
{
    // The same normalized code goes to the running interface, through the preference cell, and to
    // the stored preferences, so the two cannot differ.
    const QString normalized = LocaleCodes::normalize(code);
    m_services.localePreference().set(normalized);
    m_services.appPreferences().setPreferredLanguage(normalized);
}

void LoginPage::retranslate()
{
    const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
    m_language->retranslate(texts);
    m_identifierCaption->setText(texts.loginIdentifier());
    m_passwordCaption->setText(texts.password());
    m_signIn->setLabel(texts.signIn());
    m_forgotLink->setText(texts.forgotPassword());
    m_registerLink->setText(texts.createAccount());
    // The texts are set here and the state in render(), so a language change in the middle of a
    // request keeps the busy look.
    render();
}

void LoginPage::render()
{
    // The selector is set from the preference each time, not from the last click, so it also
    // follows a change made elsewhere.
    m_language->setValue(LocaleCodes::normalize(m_services.localePreference().value()));
    m_language->setEnabled(!m_busy);
    m_identifier->setEnabled(!m_busy);
    m_password->setEnabled(!m_busy);
    showLine(m_error, m_errorText);
    showLine(m_info, m_infoText);
    m_signIn->setBusy(m_busy);
    // The resend button is seldom shown: its icon is drawn when it first is.
    if (m_resendOffered && m_resend->leadingIcon().isNull())
        m_resend->setLeadingIcon(MaterialIcons::icon(QStringLiteral("mark_email_unread"), BoviraTheme::kPrimary, 20));
    m_resend->setVisible(m_resendOffered);
    m_resend->setBusy(m_resending);
    // A sign-in blocks the resend button, while a running resend leaves the fields and the sign-in
    // button enabled: they look at m_busy alone.
    m_resend->setAllowed(!m_busy);
    m_forgotLink->setEnabled(!m_busy);
    m_registerLink->setEnabled(!m_busy);
}

} // namespace bovira
