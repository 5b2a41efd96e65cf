/*
 * Builds the start page of a farm: a summary line, two count cards and a flow of shortcut cards
 * inside a scroll area. The widgets are made once in the constructor, and refresh() then rewrites
 * the labels and the stored counts from the local database. That happens at construction, whenever
 * the page is shown, and when the services announce a database change while a database is open.
 * Shortcuts run the callbacks handed in through Actions, except the import card, which emits a
 * snack bar message. Resizes of the scrolled content lead through eventFilter() to placeCounts(),
 * which stacks the counts or sets them side by side.
 */
#include "ui/dashboard_page.h"

#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "providers/service_container.h"
#include "ui/widgets/card.h"
#include "ui/widgets/flow_layout.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>

namespace bovira {

namespace {

// Used for the column's margins and again in placeCounts() to work out the free width, so the two
// stay in step.
constexpr int kSideInset = 24;

// The value label goes into the card's layout, while the page keeps its pointer and changes the
// number in place later.
Card *statCard(QLabel *value, const QString &caption)
{
    auto *card = new Card(QMargins(16, 28, 16, 28), 4);
    card->content()->addWidget(value);
    card->content()->addWidget(makeTextLabel(caption, 13, 400, "muted"));
    return card;
}

} // namespace

// A push button with no text of its own: two labels in a layout draw the content. The width is
// fixed, so a longer subtitle makes the card taller, not wider.
ActionCard::ActionCard(const QString &title, const QString &subtitle, QWidget *parent)
    : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    Card::markAsCard(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    auto *heading = makeTextLabel(title, 15, 700);
    heading->setObjectName(QStringLiteral("cardTitle"));
    auto *detail = makeTextLabel(subtitle, 12, 400, "muted");
    for (QLabel *part : {heading, detail}) {
        // A press on a label must reach the button beneath it, or clicks on the text would not
        // count as clicks on the card.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(part);
    }
}

// QPushButton knows nothing of the layout inside it, so the height is asked from the layout,
// margins included.
int ActionCard::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

// Without this override the hint would come from the button's empty text and the labels would not
// fit.
QSize ActionCard::sizeHint() const
{
    return {kWidth, heightForWidth(kWidth)};
}

// The content widget and the counts layout start without a parent; the scroll area and the column
// take them over further down.
DashboardPage::DashboardPage(ServiceContainer &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
    , m_content(new QWidget)
    , m_summary(makeTextLabel(QString(), 13, 600, "accent"))
    , m_cattleValue(makeTextLabel(QStringLiteral("0"), 36, 700, "accent"))
    , m_farmsValue(makeTextLabel(QStringLiteral("0"), 36, 700, "accent"))
    , m_counts(new QBoxLayout(QBoxLayout::TopToBottom))
{
    setObjectName(QStringLiteral("dashboardPage"));
    m_summary->setObjectName(QStringLiteral("farmSummary"));
    m_cattleValue->setObjectName(QStringLiteral("activeCattleValue"));
    m_farmsValue->setObjectName(QStringLiteral("farmCountValue"));

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(kSideInset, 20, kSideInset, 32);
    column->setSpacing(0);
    auto *title = makeTextLabel(QStringLiteral("Bovira"), 28, 700);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addSpacing(4);
    column->addWidget(makeTextLabel(QStringLiteral("Gerenciamento de pecuária — módulos, piquetes, rebanho e lotação em UA "
                                           "(450 kg)."),
                            14, 400, "muted"));
    column->addSpacing(6);
    column->addWidget(m_summary);
    column->addSpacing(20);
    m_counts->addWidget(statCard(m_cattleValue, QStringLiteral("Bovinos ativos")));
    m_counts->addWidget(statCard(m_farmsValue, QStringLiteral("Fazendas")));
    column->addLayout(m_counts);
    column->addSpacing(16);

    auto *cards = new QWidget;
    auto *flow = new FlowLayout(cards, 12);
    // The callback is copied into the click handler, so it does not depend on the arguments of
    // this call. An empty callback leaves the card visible but makes a click do nothing.
    const auto addCard = [this, flow](const char *name, const QString &title, const QString &subtitle,
                                      std::function<void()> run) {
        auto *card = new ActionCard(title, subtitle);
        card->setObjectName(QLatin1String(name));
        connect(card, &QPushButton::clicked, this, [run] {
            if (run)
                run();
        });
        flow->addWidget(card);
    };
    addCard("addAnimalCard", QStringLiteral("+ Adicionar bovino"),
            QStringLiteral("Brinco eletrônico, visual, tatuagem, marca a fogo, peso, pai, mãe, piquete e mais."),
            m_actions.addAnimal);
    addCard("importCard", QStringLiteral("Importar XLSX"),
            QStringLiteral("Migração em massa do rebanho a partir de planilha Excel."), [this] {
                Q_EMIT snackBarRequested(QStringLiteral("Importação XLSX ainda é na web — em breve no app."),
                                         std::chrono::seconds(4));
            });
    addCard("herdCard", QStringLiteral("Ver rebanho"), QStringLiteral("Listagem completa com busca e filtros."),
            m_actions.openHerd);
    addCard("chuteCard", QStringLiteral("Brete"),
            QStringLiteral("Pesagem em sessão — atualizar peso, vacinas, prenhez e cadastrar novos animais."),
            m_actions.openChute);
    addCard("mapCard", QStringLiteral("Mapa"), QStringLiteral("Mover gado entre piquetes e módulos visualmente."),
            m_actions.openMap);
    addCard("financeCard", QStringLiteral("Finanças"),
            QStringLiteral("Compra, venda, despesa e custo diário — offline, depois sincroniza."),
            m_actions.openFinance);
    column->addWidget(cards);
    column->addStretch();

    auto *scroll = new QScrollArea;
    // The content follows the width of the viewport, and these resizes are what the event filter
    // waits for.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_content);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scroll);

    // The content is a plain QWidget, so its resize events are watched from here instead of in a
    // subclass.
    m_content->installEventFilter(this);
    connect(&m_services, &ServiceContainer::databaseChanged, this, [this] {
        // After a sign-out the closed database is not opened again.
        if (db::LocalDatabase::isOpen())
            refresh();
    });
    refresh();
}

// Both reads go into locals before a label changes. If the count gives 40 and the farm list then
// throws, both are reset, so the page shows 0 animals and "Sem fazenda" instead of a mix of the
// two.
void DashboardPage::refresh()
{
    qint64 cattle = 0;
    QList<db::FarmRow> farms;
    try {
        const std::shared_ptr<db::AppDatabase> database = m_services.database();
        cattle = database->countAllActiveCattle();
        farms = database->listFarms();
    } catch (const std::exception &) {
        // Unreadable: no animals and no farm.
        cattle = 0;
        farms.clear();
    }
    m_activeCattle = cattle;
    m_farmCount = farms.size();
    // Three farms give "Todas as fazendas (3)"; a single farm gives its name, or "Fazenda" when
    // the name is empty.
    if (farms.size() > 1)
        m_summary->setText(QStringLiteral("Todas as fazendas (%1)").arg(farms.size()));
    else if (farms.size() == 1)
        m_summary->setText(farms.first().name.isEmpty() ? QStringLiteral("Fazenda") : farms.first().name);
    else
        m_summary->setText(QStringLiteral("Sem fazenda"));
    m_cattleValue->setText(QString::number(cattle));
    m_farmsValue->setText(QString::number(farms.size()));
}

QString DashboardPage::farmSummary() const
{
    return m_summary->text();
}

bool DashboardPage::countsSideBySide() const
{
    return m_counts->direction() == QBoxLayout::LeftToRight;
}

// The event is only observed: the base class result is returned, so the content still handles its
// own resize.
bool DashboardPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::Resize)
        placeCounts();
    return QWidget::eventFilter(watched, event);
}

// Catches up with changes made while another page was in front.
void DashboardPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

// The limit is exclusive and applies to the width without the insets: content 748 wide leaves 700
// and stays stacked, 749 leaves 701 and goes side by side.
void DashboardPage::placeCounts()
{
    const int available = m_content->width() - 2 * kSideInset;
    const bool side = available > kSideBySideAbove;
    m_counts->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_counts->setSpacing(side ? 16 : 12);
}

} // namespace bovira
