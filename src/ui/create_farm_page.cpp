/*
 * Shows the form for a new farm and sends it to the farm repository. The same page serves two
 * places: reached from the settings it offers a way back, otherwise it greets a new user and can
 * offer logout. A click on the create button runs submit(), a coroutine that checks the fields,
 * locks the form, waits for the repository and then either announces the farm or shows the
 * failure. The callback and signals that follow may lead to the page's destruction, so submit()
 * checks that it still exists before going on.
 */
#include "ui/create_farm_page.h"

#include "config/bovira_theme.h"
#include "data/farms/farm_repository.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "util/attempt.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace bovira {

// Pairs of code and name, sorted by name rather than code, which is why AP (Amapá) comes before AM
// (Amazonas). The list is built once and handed out by reference.
const QList<QPair<QString, QString>> &CreateFarmPage::states()
{
    static const QList<QPair<QString, QString>> list{
        {"AC", "Acre"}, {"AL", "Alagoas"}, {"AP", "Amapá"}, {"AM", "Amazonas"}, {"BA", "Bahia"},
        {"CE", "Ceará"}, {"DF", "Distrito Federal"}, {"ES", "Espírito Santo"}, {"GO", "Goiás"},
        {"MA", "Maranhão"}, {"MT", "Mato Grosso"}, {"MS", "Mato Grosso do Sul"}, {"MG", "Minas Gerais"},
        {"PA", "Pará"}, {"PB", "Paraíba"}, {"PR", "Paraná"}, {"PE", "Pernambuco"}, {"PI", "Piauí"},
        {"RJ", "Rio de Janeiro"}, {"RN", "Rio Grande do Norte"}, {"RS", "Rio Grande do Sul"}, {"RO", "Rondônia"},
        {"RR", "Roraima"}, {"SC", "Santa Catarina"}, {"SP", "São Paulo"}, {"SE", "Sergipe"}, {"TO", "Tocantins"}};
    return list;
}

CreateFarmPage::CreateFarmPage(std::shared_ptr<FarmRepository> farms, bool fromSettings,
                               std::function<void()> onCreated, std::function<void()> onLogout, QWidget *parent)
    : QWidget(parent)
    , m_farms(std::move(farms))
    , m_fromSettings(fromSettings)
    , m_onCreated(std::move(onCreated))
    , m_onLogout(std::move(onLogout))
    , m_name(new QLineEdit)
    , m_state(new ElidedComboBox)
    , m_code(new QLineEdit)
    , m_nameError(makeErrorLabel("nameError"))
    , m_stateError(makeErrorLabel("stateError"))
    , m_error(makeErrorLabel("error"))
    , m_create(new ActionButton)
{
    setObjectName(QStringLiteral("createFarmPage"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);

    // The bar appears when there is a title to show from the settings, or a logout to offer; with
    // neither, the form stands alone.
    if (m_fromSettings || m_onLogout) {
        auto *bar = new QFrame;
        bar->setObjectName(QStringLiteral("topBar"));
        auto *barLayout = new QHBoxLayout(bar);
        auto *title = makeCaption(m_fromSettings ? QStringLiteral("Nova fazenda") : QStringLiteral("Bovira"));
        title->setObjectName(QStringLiteral("barTitle"));
        barLayout->addWidget(title);
        barLayout->addStretch();
        // Outside the settings the bar exists only because m_onLogout is set, so the handler below
        // can call it without a test. Loosening the outer condition would break that.
        if (!m_fromSettings) {
            auto *logout = new QToolButton;
            logout->setObjectName(QStringLiteral("logoutButton"));
            logout->setToolTip(QStringLiteral("Sair"));
            logout->setIcon(MaterialIcons::themedIcon(QStringLiteral("logout"), ThemeColor::Muted));
            connect(logout, &QToolButton::clicked, this, [this] { m_onLogout(); });
            barLayout->addWidget(logout);
        }
        page->addWidget(bar);
    }

    auto *title = makeTitleLabel(m_fromSettings ? QStringLiteral("Nova fazenda") : QStringLiteral("Criar sua fazenda"));
    auto *intro = makeCaption(m_fromSettings
                              ? QStringLiteral("Adicione outra fazenda à sua conta. Você poderá ver e filtrar todas no "
                                               "mapa, rebanho e brete.")
                              : QStringLiteral("Bem-vindo ao Bovira! Informe os dados básicos para começar a usar o "
                                               "mapa, o rebanho e o brete."));
    intro->setWordWrap(true);
    intro->setProperty("role", QStringLiteral("muted"));

    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(QStringLiteral("Ex.: Fazenda Santa Maria"));
    m_state->setObjectName(QStringLiteral("state"));
    m_state->setPlaceholderText(QStringLiteral("Selecione a UF"));
    // The visible text joins code and name, as in "SP — São Paulo", while the bare code is kept as
    // item data, which is what submit() sends.
    for (const auto &[code, name] : states())
        m_state->addItem(code + QStringLiteral(" — ") + name, code);
    // No state is preselected: index -1 lets the placeholder show and is what submit() takes as a
    // missing choice.
    m_state->setCurrentIndex(-1);
    m_code->setObjectName(QStringLiteral("code"));
    m_code->setPlaceholderText(QStringLiteral("Opcional — ex.: FSM-01"));
    auto *help = makeCaption(QStringLiteral("Identificador interno opcional para relatórios e importações."));
    help->setProperty("role", QStringLiteral("muted"));
    m_create->setObjectName(QStringLiteral("createButton"));
    m_create->setLabel(QStringLiteral("Criar fazenda"));

    auto *form = new QVBoxLayout;
    form->addWidget(title);
    form->addWidget(intro);
    form->addWidget(makeCaption(QStringLiteral("Nome da fazenda")));
    form->addWidget(m_name);
    form->addWidget(m_nameError);
    form->addWidget(makeCaption(QStringLiteral("UF")));
    form->addWidget(m_state);
    form->addWidget(m_stateError);
    form->addWidget(makeCaption(QStringLiteral("Código")));
    form->addWidget(m_code);
    form->addWidget(help);
    form->addWidget(m_error);
    form->addWidget(m_create);
    // m_back stays null outside the settings, so its users must test it.
    if (m_fromSettings) {
        m_back = new QPushButton(QStringLiteral("← Voltar às configurações"));
        m_back->setObjectName(QStringLiteral("backLink"));
        m_back->setProperty("variant", QStringLiteral("text"));
        connect(m_back, &QPushButton::clicked, this, &CreateFarmPage::closeRequested);
        form->addWidget(m_back, 0, Qt::AlignHCenter);
    }
    addFormCard(page, form, 440);

    // A QCoro task starts at once and runs on after its returned object is dropped, so the click
    // handler does not wait for the request.
    connect(m_create, &QPushButton::clicked, this, [this] { submit(); });
}

// Locks or frees all inputs together, so the fields keep the values that were sent while the
// request runs. The back link is locked too, where there is one.
void CreateFarmPage::setBusy(bool busy)
{
    m_busy = busy;
    m_create->setBusy(busy);
    m_name->setEnabled(!busy);
    m_state->setEnabled(!busy);
    m_code->setEnabled(!busy);
    if (m_back)
        m_back->setEnabled(!busy);
}

QCoro::Task<> CreateFarmPage::submit()
{
    // Both problems show at once.
    const bool nameMissing = m_name->text().trimmed().isEmpty();
    // The name counts as missing when it holds nothing but spaces.
    const bool stateMissing = m_state->currentIndex() < 0;
    // Both lines are written on every attempt, so a message goes away once its field is filled in.
    showLine(m_nameError, nameMissing ? QStringLiteral("Informe o nome da fazenda.") : QString());
    showLine(m_stateError, stateMissing ? QStringLiteral("Selecione a UF.") : QString());
    // The busy test keeps a second call from sending the same farm twice while the first request
    // is still running.
    if (nameMissing || stateMissing || m_busy)
        co_return;

    // Set before the first suspension, so no other click can be handled between the test above and
    // the lock.
    setBusy(true);
    showLine(m_error, QString());
    // The inputs are copied before the wait; nothing after it reads the widgets for them.
    const QString name = m_name->text();
    const QString state = m_state->currentData().toString();
    const QString code = m_code->text();
    // The page can be destroyed while the coroutine is suspended. The guarded pointer then turns
    // null, and no member may be touched after that.
    QPointer<CreateFarmPage> self(this);
    const Attempt<db::FarmRow> created = co_await attempt(m_farms->createFarm(code, name, state));
    if (!self)
        co_return;
    // A value means success; otherwise the failure text goes under the form, and the fields keep
    // their content for another try.
    if (created.value) {
        m_created = created.value;
        // Announced before the callback, since that one may remove the page that sends the signal.
        Q_EMIT snackBarRequested(QStringLiteral("Fazenda «") + created.value->name + QStringLiteral("» criada."));
        if (m_onCreated) {
            m_onCreated(); // the shell may replace the page here
            if (!self)
                co_return;
        }
        Q_EMIT farmCreated();
    } else {
        showLine(m_error, created.failure.value_or(QString()));
    }
    // Handlers of farmCreated may also have removed the page, hence one more test. Success and
    // failure both end here, so while the page lives the form is freed and requestFinished follows
    // either outcome.
    if (self) {
        setBusy(false);
        Q_EMIT requestFinished();
    }
}

} // namespace bovira
