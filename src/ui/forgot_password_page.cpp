/*
 * Shows a form that asks the server for a password-reset e-mail and, once a request has succeeded,
 * offers to repeat it after a wait. Enter and the main button lead to submit(), which changes the
 * busy flag, the error text or the sent message and then calls render(). render() sets the widgets
 * from those three alone, so a change to them shows only after a call to it. The main button keeps
 * the cool-down and reports its changes back to render().
 */
#include "ui/forgot_password_page.h"

#include "config/bovira_theme.h"
#include "data/auth/auth_repository.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/form_card.h"
#include "util/attempt.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace bovira {

ForgotPasswordPage::ForgotPasswordPage(AuthRepository &auth, QWidget *parent, std::chrono::milliseconds tick)
    : QWidget(parent)
    , m_auth(auth)
    , m_title(makeTitleLabel())
    , m_intro(new QLabel)
    , m_email(new QLineEdit)
    , m_error(new QLabel)
    , m_sent(new QLabel)
    , m_main(new ActionButton)
    , m_back(new QPushButton(QStringLiteral("Voltar ao login")))
{
    setObjectName(QStringLiteral("forgotPasswordPage"));
    m_intro->setObjectName(QStringLiteral("intro"));
    m_email->setObjectName(QStringLiteral("email"));
    m_error->setObjectName(QStringLiteral("error"));
    m_sent->setObjectName(QStringLiteral("sentMessage"));
    m_main->setObjectName(QStringLiteral("mainButton"));
    m_back->setObjectName(QStringLiteral("backLink"));

    for (QLabel *label : {m_intro, m_error, m_sent}) {
        label->setTextFormat(Qt::PlainText); // server texts are never markup
        label->setWordWrap(true);
    }
    m_intro->setProperty("role", QStringLiteral("muted"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_sent->setProperty("role", QStringLiteral("notice"));
    m_email->setPlaceholderText(QStringLiteral("E-mail"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_back->setProperty("variant", QStringLiteral("text"));

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto *form = new QVBoxLayout;
    form->addWidget(m_title);
    form->addWidget(m_intro);
    form->addWidget(m_email);
    form->addWidget(m_error);
    form->addWidget(m_sent);
    form->addWidget(m_main);
    form->addWidget(m_back, 0, Qt::AlignHCenter);
    addFormCard(page, form, 420);

    // The cool-down lasts kCooldownSeconds ticks: 60 ticks of one second make a minute, while a
    // tick of 10 ms would end it after 0.6 s.
    m_main->setTick(tick);
    m_main->setCooldownLabel([](int seconds) { return QStringLiteral("Reenviar em %1s").arg(seconds); });
    connect(m_main, &ActionButton::cooldownChanged, this, &ForgotPasswordPage::render);
    // With a sent message on the page a click is a resend. Enter in the field is a first send, as
    // the field is disabled once that message is there.
    connect(m_main, &QPushButton::clicked, this, [this] { submit(m_sentMessage.has_value()); });
    connect(m_email, &QLineEdit::returnPressed, this, [this] { submit(false); });
    connect(m_back, &QPushButton::clicked, this, &ForgotPasswordPage::closeRequested);
    render();
}

// Checks only that an @ and a dot occur: "a@b" gets the invalid message for want of a dot, and a
// text of blanks counts as empty.
QString ForgotPasswordPage::validateEmail(const QString &text)
{
    const QString email = text.trimmed();
    if (email.isEmpty())
        return QStringLiteral("Informe o e-mail.");
    if (email.contains(QLatin1Char('@')) && email.contains(QLatin1Char('.')))
        return {};
    return QStringLiteral("E-mail inválido.");
}

QCoro::Task<> ForgotPasswordPage::submit(bool isResend)
{
    if (!isResend) {
        const QString problem = validateEmail(m_email->text());
        if (!problem.isEmpty()) {
            m_errorText = problem;
            render();
            co_return;
        }
    }
    // Stops a second request while one runs or the button counts down. m_busy is set before the
    // first co_await, so a quick second click already finds it.
    if (m_main->cooldown() > 0 || m_busy)
        co_return;
    m_busy = true;
    m_errorText.reset();
    // A resend keeps the old message, so the page stays in its sent form while the request runs
    // and also if it fails.
    if (!isResend)
        m_sentMessage.reset();
    render();

    // The page may be destroyed while the request is under way; the coroutine still resumes then
    // and must not touch a member.
    QPointer<ForgotPasswordPage> self(this);
    const QString email = m_email->text();
    const Attempt<QString> sent = co_await attempt(m_auth.requestPasswordReset(email));
    if (!self)
        co_return;
    if (sent.value) {
        m_sentMessage = sent.value;
        m_main->startCooldown(kCooldownSeconds);
    } else {
        // Only a success starts the cool-down, so after a failure the user can try again at once.
        m_errorText = sent.failure;
    }
    m_busy = false;
    render();
    Q_EMIT requestFinished();
}

int ForgotPasswordPage::cooldown() const
{
    return m_main->cooldown();
}

void ForgotPasswordPage::render()
{
    const bool sent = m_sentMessage.has_value();
    m_title->setText(sent ? QStringLiteral("Verifique seu e-mail") : QStringLiteral("Esqueci minha senha"));
    m_intro->setText(sent ? QStringLiteral("Se existir cadastro com esse e-mail, enviamos um link para redefinir a "
                                           "senha. Confira a caixa de entrada e o spam.")
                          : QStringLiteral("Informe o e-mail da sua conta. Se existir cadastro, enviaremos um link "
                                           "para redefinir a senha."));
    m_email->setEnabled(!sent && !m_busy);
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());
    m_sent->setText(m_sentMessage.value_or(QString()));
    m_sent->setVisible(sent);
    m_main->setVariant(sent ? QStringLiteral("outlined") : QStringLiteral("filled"));
    m_main->setLabel(sent ? QStringLiteral("Reenviar e-mail") : QStringLiteral("Enviar link"));
    m_main->setBusy(m_busy);
    m_back->setEnabled(!m_busy);
}

} // namespace bovira
