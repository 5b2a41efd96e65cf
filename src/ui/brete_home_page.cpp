/*
 * Builds the page where the user starts a weighing session, resumes one in progress or looks
 * through recent ones. Sessions come in through load(), which reads the farms, asks the repository
 * for sessions, falls back to local rows, and then has renderLists() and render() draw from the
 * members. Starting a session, picking a row and the last-session card all end in openSession(),
 * which opens a work page, waits until that page is destroyed and loads again. These steps are
 * coroutines, so they check after a wait that the page still exists, and load() also checks that
 * no newer load has begun.
 */
#include "ui/brete_home_page.h"

#include "config/bovira_theme.h"
#include "data/brete/brete_repository.h"
#include "data/brete/separation_values.h"
#include "data/db/app_database.h"
#include "providers/service_container.h"
#include "ui/brete_work_widgets.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/spinner.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QBoxLayout>
#include <QComboBox>
#include <QCoroSignal>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>

namespace bovira {

namespace {

// A widget that comes and goes keeps its room in the layout.
void keepRoomWhenHidden(QWidget *widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// The delegate's size hint and the fixed list height set in renderLists() both use this value. The
// list has no scroll bar of its own, so if the two differed, rows would be cut off or blank space
// left below them.
constexpr int kActiveRowHeight = 64;
// The recent table's row and header heights are applied in buildRecentCard() and summed again in
// fitRecentColumns(), so both places must go on using these constants.
constexpr int kRecentRowHeight = 40;
constexpr int kRecentHeaderHeight = 34;
constexpr int kButtonWidth = 104;
constexpr int kButtonHeight = 36;

// Can be empty. Each caller puts its own word in that case: "Sessão" in the active list and for
// the opened page, "—" in the recent table.
QString sessionNameOf(const Json &session)
{
    const QString name = brete::summaryText(session, "name");
    return name;
}

// A button drawn inside a row, outlined in the border colour.
void drawRowButton(QPainter &painter, const QRect &area, const QString &label, const QWidget *widget, bool outlined)
{
    // Never wider than the area, and centred in it: in the 112 pixel wide open column the button
    // takes 104 and leaves 4 on each side.
    QRect button(0, 0, qMin(area.width(), kButtonWidth), kButtonHeight);
    button.moveCenter(area.center());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (outlined) {
        painter.setPen(QPen(BoviraTheme::borderOf(widget), 1));
        painter.setBrush(Qt::NoBrush);
        // The half pixel inset puts the one pixel pen on pixel centres, so the antialiased outline
        // stays sharp and inside the button.
        painter.drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    QFont font = painter.font();
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    // Without the outline only the label is drawn, in the primary colour, so it reads as a link
    // rather than a button.
    painter.setPen(outlined ? BoviraTheme::onSurfaceOf(widget) : BoviraTheme::kPrimary);
    painter.drawText(button, int(Qt::AlignCenter), label);
    painter.restore();
}

// Waits for a page to go: it ends once the page has been destroyed and the
// events of its destruction have been handled.
class PageEnd : public QObject
{
    Q_OBJECT
public:
    explicit PageEnd(QObject *page)
    {
        // The signal is passed on through the event queue rather than at once. The waiting
        // coroutine therefore resumes from the event loop and not from inside the page's
        // destructor, and a page destroyed before the wait has begun is still noticed.
        connect(page, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(this, &PageEnd::ended, Qt::QueuedConnection);
        });
    }

Q_SIGNALS:
    void ended();
};

} // namespace

// The sessions of a list, and the farms that name their farm.
template <typename Base>
class SessionRowsModel : public Base
{
public:
    using Base::Base;

    // Sessions and farms change inside one reset, so a view never pairs new sessions with the
    // farms of an earlier load. The reset also drops the view's current index. The "this->" is
    // needed because the base class is a template parameter.
    void setSessions(QList<Json> sessions, QList<db::FarmRow> farms)
    {
        this->beginResetModel();
        m_sessions = std::move(sessions);
        m_farms = std::move(farms);
        this->endResetModel();
    }
    const QList<Json> &sessions() const { return m_sessions; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A valid parent has no rows, since the models are flat; Qt asks this of list and table
        // models alike.
        return parent.isValid() ? 0 : int(m_sessions.size());
    }

protected:
    QList<Json> m_sessions;
    QList<db::FarmRow> m_farms;
};

// The sessions in progress, one row each: the name over the farm, the
// record count and the start, and a "Continuar" button.
class ActiveSessionsModel : public SessionRowsModel<QAbstractListModel>
{
public:
    // The second, smaller line of a row, which ActiveSessionDelegate asks for besides the display
    // text.
    enum Role { LineRole = Qt::UserRole + 1 };

    using SessionRowsModel::SessionRowsModel;


    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_sessions.size())
            return {};
        const Json &session = m_sessions.at(index.row());
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            const QString name = sessionNameOf(session);
            return name.isEmpty() ? QStringLiteral("Sessão") : name;
        }
        if (role == LineRole) {
            // Joined with middle dots, as in "Farm · 12 registro(s) · start". The last part is
            // left out when the start is formatted as a lone dash, so the line does not end in "·
            // —".
            QString line = brete::sessionFarmName(session, m_farms) + QStringLiteral(" · ")
                           + brete::summaryRecordCount(session) + QStringLiteral(" registro(s)");
            const QString start = brete::formatSessionStart(session);
            if (start != QStringLiteral("—"))
                line += QStringLiteral(" · ") + start;
            return line;
        }
        return {};
    }

};

// The recent sessions: name, farm, status, records, start and the button.
class RecentSessionsModel : public SessionRowsModel<QAbstractTableModel>
{
public:
    // The order is shared by the header titles, data(), the delegate and fitRecentColumns().
    // ColumnCount must stay last, because it sizes the title array and bounds the loops and
    // checks.
    enum Column { NameColumn, FarmColumn, StatusColumn, CountColumn, StartColumn, OpenColumn, ColumnCount };

    using SessionRowsModel::SessionRowsModel;

    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char *const titles[ColumnCount] = {"Nome", "Fazenda", "Status", "Registros", "Início", ""};
        return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QString();
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_sessions.size() || role != Qt::DisplayRole)
            return {};
        const Json &session = m_sessions.at(index.row());
        switch (index.column()) {
        case NameColumn: {
            const QString name = sessionNameOf(session);
            return name.isEmpty() ? QStringLiteral("—") : name;
        }
        case FarmColumn:
            return brete::sessionFarmName(session, m_farms);
        case StatusColumn:
            return brete::sessionStatusLabel(session);
        case CountColumn:
            return brete::summaryRecordCount(session);
        case StartColumn:
            return brete::formatSessionStart(session);
        case OpenColumn:
            // Uses the same test as openFromList(): an "active" session opens for work, and one
            // with another status opens read-only, hence "Ver". The two must change together.
            return brete::summaryText(session, "status") == QLatin1StringView("active") ? QStringLiteral("Abrir")
                                                                                       : QStringLiteral("Ver");
        default:
            return {};
        }
    }

};

namespace {

// Paints each session in progress as a rounded card with two lines of text. The button is only a
// picture: a click anywhere on the row opens the session.
class ActiveSessionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), kActiveRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        // Four pixels are given up above and below, so a 64 pixel row holds a 56 pixel card and
        // neighbouring cards stand 8 pixels apart.
        const QRect row = option.rect.adjusted(0, 4, 0, -4);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(BoviraTheme::borderOf(widget), 1));
        if (option.state & QStyle::State_MouseOver)
            painter->setBrush(BoviraTheme::surface2Of(widget));
        else
            painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const QRect button(row.right() - kButtonWidth - 8, row.top(), kButtonWidth, row.height());
        // The text starts 12 pixels in and stops 8 pixels before the button. In a row 400 pixels
        // wide the button starts at 287, so the text runs from 12 to 279.
        const QRect text(row.left() + 12, row.top() + 6, button.left() - row.left() - 20, row.height() - 12);
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(BoviraTheme::onSurfaceOf(widget));
        // The upper half of the text area. With a 56 pixel card the area is 44 high, so the name
        // and the detail line get 22 each.
        const QRect nameLine(text.left(), text.top(), text.width(), text.height() / 2);
        painter->drawText(nameLine, int(Qt::AlignLeft | Qt::AlignVCenter),
                          QFontMetrics(bold).elidedText(index.data().toString(), Qt::ElideRight, nameLine.width()));
        QFont small = option.font;
        small.setPixelSize(12);
        painter->setFont(small);
        painter->setPen(BoviraTheme::mutedOf(widget));
        const QRect detail(text.left(), nameLine.bottom() + 1, text.width(), text.height() - nameLine.height());
        painter->drawText(detail, int(Qt::AlignLeft | Qt::AlignVCenter),
                          QFontMetrics(small).elidedText(index.data(ActiveSessionsModel::LineRole).toString(),
                                                         Qt::ElideRight, detail.width()));
        painter->setFont(option.font);
        drawRowButton(*painter, button, QStringLiteral("Continuar"), widget, true);
        painter->restore();
    }
};

// Draws the rule under each row and the label of the last column, and leaves the other cells to
// the standard delegate.
class RecentSessionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setPen(BoviraTheme::borderOf(option.widget));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
        if (index.column() == RecentSessionsModel::OpenColumn) {
            drawRowButton(*painter, option.rect, index.data().toString(), option.widget, false);
            // The standard painting is skipped here, as it would draw the same label a second
            // time.
            return;
        }
        QStyleOptionViewItem plain = option;
        // Return opens the whole row, so a focus frame around a single cell would mislead.
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

} // namespace

// --- the page ------------------------------------------------------------------

BreteHomePage::BreteHomePage(ServiceContainer &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
    , m_sessionName(brete::defaultSessionName(Clock::current().nowUtc().toLocalTime().date()))
{
    // The shell's chute destination.
    setObjectName(QStringLiteral("chutePage"));
    auto *spinner = new Spinner(32);
    spinner->setObjectName(QStringLiteral("chuteSpinner"));
    const FailureView failure = makeFailureView("chuteFailure", "chuteFailureText", "chuteRetryButton");
    connect(failure.retry, &QPushButton::clicked, this, [this] { load(); });
    // buildContent() fills the name field from m_sessionName, which the initialiser list has set
    // by then. It also creates the widgets and models that render(), renderLists() and the event
    // filter use, so it must run before any of them.
    m_faces = stackLoadFaces(this, spinner, failure, buildContent());
    connect(&m_services, &ServiceContainer::databaseChanged, this, &BreteHomePage::onDatabaseChanged);
    // Only draws the starting state. The first load waits for showEvent(), so a page that is never
    // shown reads nothing.
    render();
}

BreteHomePage::~BreteHomePage() = default;

QWidget *BreteHomePage::workPage() const
{
    return m_workPage;
}

// Has no point of suspension: the settings are written before the caller goes on, and a failure to
// write reaches the caller at its co_await.
QCoro::Task<> BreteHomePage::rememberLastSession(QSettings &settings, QString farmId, QString sessionId, QString name)
{
    brete::LastChuteSession::write(settings, farmId, sessionId, name);
    co_return;
}

// Builds the scrolling column from top to bottom: title row, last-session card, the new and
// continue cards, then the recent table. The lists inside do not scroll vertically; this scroll
// area does it for them.
QScrollArea *BreteHomePage::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("chuteContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 20, 16, 32);
    column->setSpacing(14);

    auto *titleRow = new QHBoxLayout;
    QLabel *title = makeTitleLabel(QStringLiteral("Brete"));
    title->setObjectName(QStringLiteral("chuteTitle"));
    auto *refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setProperty("variant", QStringLiteral("icon"));
    refresh->setIcon(MaterialIcons::themedIcon(QStringLiteral("refresh"), ThemeColor::Muted));
    refresh->setIconSize(QSize(22, 22));
    refresh->setToolTip(QStringLiteral("Atualizar (F5)"));
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QToolButton::clicked, this, [this] { load(); });
    // The listing's failure, which comes and goes between visits, moves
    // nothing under the pointer: it is one line beside the title, cut where
    // it does not fit (whole in its tooltip). The last session's card takes
    // room only while there is a session to continue.
    m_errorLine = new ElidedLabel;
    m_errorLine->setObjectName(QStringLiteral("listingError"));
    m_errorLine->setProperty("role", QStringLiteral("warning"));
    keepRoomWhenHidden(m_errorLine);
    m_errorLine->hide();
    titleRow->addWidget(title);
    titleRow->addWidget(m_errorLine, 1);
    titleRow->addWidget(refresh, 0, Qt::AlignTop);
    column->addLayout(titleRow);
    column->addWidget(makeDescription(QStringLiteral("Pesagem e manejo em sessão — atualize animais existentes ou "
                                                     "cadastre novos automaticamente.")));
    column->addWidget(buildLastCard());
    // Starts with one card above the other; placeCards() turns the direction once the width is
    // known. Both cards have stretch 1, so they share the room evenly when side by side.
    m_cards = new QBoxLayout(QBoxLayout::TopToBottom);
    m_cards->setSpacing(14);
    m_cards->addWidget(buildNewCard(), 1);
    m_cards->addWidget(buildContinueCard(), 1);
    column->addLayout(m_cards);
    column->addWidget(buildRecentCard());
    column->addStretch();

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("chuteScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

// The card is filled here, but render() decides whether it shows and which name it carries.
QWidget *BreteHomePage::buildLastCard()
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("lastSessionCard"));
    card->setProperty("role", QStringLiteral("notice"));
    card->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    QLabel *title = makeCaption(QStringLiteral("Continuar última sessão"));
    title->setProperty("role", QStringLiteral("accent"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    m_lastName = makeCaption();
    m_lastName->setObjectName(QStringLiteral("lastSessionName"));
    text->addWidget(title);
    text->addWidget(m_lastName);
    auto *resume = new ActionButton(QStringLiteral("filled"));
    resume->setObjectName(QStringLiteral("continueLastButton"));
    resume->setLabel(QStringLiteral("Continuar"));
    connect(resume, &QPushButton::clicked, this, &BreteHomePage::openLast);
    row->addLayout(text, 1);
    row->addWidget(resume, 0, Qt::AlignVCenter);
    m_lastCard = card;
    return card;
}

Card *BreteHomePage::buildNewCard()
{
    m_newCard = new Card(QMargins(18, 16, 18, 18), 8);
    m_newCard->setObjectName(QStringLiteral("newSessionCard"));
    QVBoxLayout *card = m_newCard->content();
    card->addWidget(makeCardTitle(QStringLiteral("Nova sessão")));
    card->addWidget(makeDescription(QStringLiteral("Inicie uma sessão de manejo com nome e fazenda.")));
    card->addSpacing(4);
    m_nameEdit = new QLineEdit(m_sessionName);
    m_nameEdit->setObjectName(QStringLiteral("sessionNameField"));
    // m_sessionName follows the field at each change, so startSession() reads the member and not
    // the widget.
    connect(m_nameEdit, &QLineEdit::textChanged, this, [this](const QString &text) { m_sessionName = text; });
    connect(m_nameEdit, &QLineEdit::returnPressed, this, [this] { startSession(); });
    QLabel *nameCaption = makeCaption(QStringLiteral("Nome da sessão:"));
    nameCaption->setBuddy(m_nameEdit);
    m_farmChoice = new ElidedComboBox;
    m_farmChoice->setObjectName(QStringLiteral("farmChoice"));
    // "activated" comes only from a choice by the user, not from the refilling in renderLists() or
    // the index set in render(), so code that updates the box cannot change the selected farm.
    connect(m_farmChoice, &QComboBox::activated, this, [this](int index) {
        m_selectedFarm = m_farmChoice->itemData(index).toString();
        render();
    });
    QLabel *farmCaption = makeCaption(QStringLiteral("Fazenda:"));
    farmCaption->setBuddy(m_farmChoice);
    m_startButton = new ActionButton(QStringLiteral("filled"));
    m_startButton->setObjectName(QStringLiteral("startSessionButton"));
    m_startButton->setLabel(QStringLiteral("Iniciar sessão"));
    // The width the label needs now becomes the least width, so a later change of the size hint,
    // such as in the busy state, cannot make the button narrower.
    m_startButton->setMinimumWidth(m_startButton->sizeHint().width());
    connect(m_startButton, &QPushButton::clicked, this, [this] { startSession(); });
    card->addWidget(nameCaption);
    card->addWidget(m_nameEdit);
    card->addWidget(farmCaption);
    card->addWidget(m_farmChoice);
    card->addSpacing(6);
    card->addWidget(m_startButton, 0, Qt::AlignLeft);
    card->addStretch();
    // The filter lets the page see the card's own resizing and place the cards again; see
    // eventFilter().
    m_newCard->installEventFilter(this);
    return m_newCard;
}

Card *BreteHomePage::buildContinueCard()
{
    auto *card = new Card(QMargins(18, 16, 18, 18), 8);
    card->setObjectName(QStringLiteral("continueCard"));
    card->content()->addWidget(makeCardTitle(QStringLiteral("Continuar sessão")));
    card->content()->addWidget(
        makeDescription(QStringLiteral("Sessões em andamento — você pode sair e voltar quando quiser:")));
    m_noActive = makeDescription(QStringLiteral("Nenhuma sessão ativa. Crie uma nova ao lado."));
    m_noActive->setObjectName(QStringLiteral("noActiveSessions"));
    m_activeModel = new ActiveSessionsModel(this);
    m_activeList = new QListView;
    m_activeList->setObjectName(QStringLiteral("activeSessions"));
    m_activeList->setModel(m_activeModel);
    // The view does not take ownership of its delegate, so the delegate is given the view as its
    // parent.
    m_activeList->setItemDelegate(new ActiveSessionDelegate(m_activeList));
    m_activeList->setUniformItemSizes(true);
    m_activeList->setFrameShape(QFrame::NoFrame);
    // renderLists() makes the list exactly as tall as its rows, so there is nothing to scroll
    // inside it.
    m_activeList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_activeList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a selection the view still has a current index, which the arrow keys move and
    // eventFilter() reads when Return is pressed.
    m_activeList->setSelectionMode(QAbstractItemView::NoSelection);
    m_activeList->setMouseTracking(true);
    m_activeList->viewport()->setCursor(Qt::PointingHandCursor);
    m_activeList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_activeList, &QListView::clicked, this, [this](const QModelIndex &index) {
        // value() gives an empty session for a row out of range; openSession() then finds no ids
        // and opens nothing.
        openFromList(m_activeModel->sessions().value(index.row()), false);
    });
    m_activeList->installEventFilter(this);
    card->content()->addWidget(m_noActive);
    card->content()->addWidget(m_activeList);
    card->content()->addStretch();
    return card;
}

Card *BreteHomePage::buildRecentCard()
{
    auto *card = new Card(QMargins(18, 16, 18, 18), 10);
    card->setObjectName(QStringLiteral("recentCard"));
    card->content()->addWidget(makeCardTitle(QStringLiteral("Sessões recentes")));
    m_noRecent = makeDescription(QStringLiteral("Nenhuma sessão ainda."));
    m_noRecent->setObjectName(QStringLiteral("noRecentSessions"));
    m_recentModel = new RecentSessionsModel(this);
    m_recentTable = new QTableView;
    m_recentTable->setObjectName(QStringLiteral("recentSessions"));
    m_recentTable->setModel(m_recentModel);
    m_recentTable->setItemDelegate(new RecentSessionDelegate(m_recentTable));
    m_recentTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_recentTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_recentTable->setShowGrid(false);
    m_recentTable->setWordWrap(false);
    m_recentTable->setFrameShape(QFrame::NoFrame);
    m_recentTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_recentTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_recentTable->verticalHeader()->hide();
    // Fixed sections keep every row at kRecentRowHeight, which the height worked out in
    // fitRecentColumns() relies on.
    m_recentTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_recentTable->verticalHeader()->setDefaultSectionSize(kRecentRowHeight);
    m_recentTable->horizontalHeader()->setProperty("role", QStringLiteral("listHeader"));
    m_recentTable->horizontalHeader()->setFixedHeight(kRecentHeaderHeight);
    m_recentTable->horizontalHeader()->setHighlightSections(false);
    m_recentTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_recentTable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_recentTable, &QTableView::clicked, this, [this](const QModelIndex &index) {
        // Only the last column answers to the mouse, unlike the active list, where the whole row
        // does. With the keyboard, Return opens the row from whichever column is current.
        if (index.column() == RecentSessionsModel::OpenColumn)
            openFromList(m_recentModel->sessions().value(index.row()), true);
    });
    m_recentTable->installEventFilter(this);
    // The columns follow the visible width, known once the view has placed its viewport.
    m_recentTable->viewport()->installEventFilter(this);
    card->content()->addWidget(m_noRecent);
    card->content()->addWidget(m_recentTable);
    return card;
}

// --- loading ---------------------------------------------------------------------

QCoro::Task<> BreteHomePage::load()
{
    const int run = ++m_loadRun;
    // Set at the start rather than at the end, so that showing the page again during the wait does
    // not begin a second load.
    m_loaded = true;
    m_loading = true;
    // The failures of the last attempt are cleared before drawing, so that a retry shows the
    // spinner and not the old message.
    m_errorText.reset();
    m_farmsFailure.reset();
    render();

    // The page can be destroyed during the wait below, and "this" must not be used after that. The
    // pointer turns null when it happens.
    QPointer<BreteHomePage> self(this);
    try {
        m_last.read(m_services.settings());
    } catch (const std::exception &) {
        // Nothing remembered is offered.
    }
    QList<db::FarmRow> farms;
    try {
        farms = m_services.database()->listFarms();
    } catch (const std::exception &error) {
        // Without the farms nothing can be offered: the page says why and
        // offers another try.
        m_farmsFailure = errorText(error);
        m_loading = false;
        render();
        Q_EMIT loadFinished();
        co_return;
    }
    m_farms = farms;
    // A selection that is not set equals no farm's id, so it counts as not found. With farms A and
    // B and B selected, B stays selected; once B is gone the choice falls to A, and with no farms
    // at all there is none.
    const bool stillThere = std::any_of(m_farms.cbegin(), m_farms.cend(),
                                        [this](const db::FarmRow &farm) { return farm.id == m_selectedFarm; });
    if (!m_selectedFarm || !stillThere)
        m_selectedFarm = m_farms.isEmpty() ? std::nullopt : std::optional<QString>(m_farms.first().id);

    std::optional<QList<Json>> sessions;
    std::optional<QString> failure;
    try {
        // The shared pointer lives in the coroutine's frame and keeps the repository alive until
        // the request ends, even if the container lets go of it meanwhile.
        const std::shared_ptr<brete::BreteRepository> repository = m_services.breteRepository();
        QList<Json> online = co_await repository->listSessionsOnline();
        const QList<db::ChuteSessionRow> local = repository->listSessionsLocal();
        // An empty online answer is not shown as "no sessions": the sessions kept on this computer
        // are shown instead, and no warning appears, since nothing failed.
        if (online.isEmpty())
            sessions = brete::sessionSummariesOf(local);
        else
            sessions = std::move(online);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Must come before the comparison of run numbers, because m_loadRun belongs to the page.
    if (!self)
        co_return;
    if (run != m_loadRun)
        co_return;
    if (failure) {
        try {
            // Goes straight to the database and not through the repository, whose own call may be
            // what failed. The warning is shown whether or not this reading succeeds.
            sessions = brete::sessionSummariesOf(m_services.database()->listAllChuteSessions());
        } catch (const std::exception &) {
            // The sessions on show stay.
        }
        m_errorText = failure;
    }
    // Has no value only when both the repository and the local reading failed; the earlier
    // sessions then stay on show beneath the warning.
    if (sessions)
        m_sessions = std::move(*sessions);
    m_loading = false;
    // The farm box must be filled before render() looks up the selected farm in it.
    renderLists();
    render();
    Q_EMIT loadFinished();
}

// Drops what belonged to the previous database at once, so its sessions cannot be opened while the
// new ones are read. A visible page loads now; a hidden one has m_loaded cleared and loads at its
// next showEvent().
void BreteHomePage::onDatabaseChanged()
{
    m_sessions.clear();
    m_farms.clear();
    m_selectedFarm.reset();
    m_loaded = false;
    renderLists();
    if (isVisible())
        load();
}

// --- starting and opening ----------------------------------------------------------

QCoro::Task<> BreteHomePage::startSession()
{
    // The button and Return in the name field both lead here, so a second press while one start is
    // running is ignored and creates no second session.
    if (m_starting)
        co_return;
    const QString name = m_sessionName.trimmed();
    if (name.isEmpty()) {
        showChuteMessage(this, QStringLiteral("Informe o nome da sessão."));
        co_return;
    }
    if (!m_selectedFarm || m_selectedFarm->isEmpty()) {
        showChuteMessage(this, QStringLiteral("Selecione a fazenda."));
        co_return;
    }
    // Copied before the wait, because a load or a change of database can replace m_selectedFarm
    // while the session is being created.
    const QString farmId = *m_selectedFarm;
    m_starting = true;
    render();

    QPointer<BreteHomePage> self(this);
    std::optional<QString> failure;
    try {
        const std::shared_ptr<brete::BreteRepository> repository = m_services.breteRepository();
        const Json answer = co_await repository->createSession(farmId, name);
        if (!self)
            co_return;
        const Json &id = brete::jsonMember(answer, "id");
        if (!id.is_null()) {
            const QString sessionId = brete::jsonValueText(id);
            co_await openSession(farmId, sessionId, name, false);
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Covers a page lost during either wait, including one that ended in an exception; neither the
    // message nor the members may be touched then.
    if (!self)
        co_return;
    if (failure)
        showChuteMessage(this, *failure);
    m_starting = false;
    render();
    Q_EMIT startFinished();
}

// Remembers the session, opens its work page and returns only when that page has gone. The strings
// are taken by value because a coroutine outlives the call: references to a caller's temporaries
// would dangle after the first suspension.
QCoro::Task<> BreteHomePage::openSession(QString farmId, QString sessionId, QString name, bool readOnly)
{
    if (sessionId.isEmpty() || farmId.isEmpty())
        co_return;
    QPointer<BreteHomePage> self(this);
    // Written before the page opens, so the last-session card can offer this session even if the
    // application ends while the work page is open.
    co_await rememberLastSession(m_services.settings(), farmId, sessionId, name);
    if (!self)
        co_return;
    // Without an action, or when the action gives no page, there is nothing to wait for and the
    // lists are not read again.
    QWidget *page = m_actions.openWorkPage ? m_actions.openWorkPage(farmId, sessionId, name, readOnly) : nullptr;
    if (!page)
        co_return;
    m_workPage = page;
    // Connected before workPageOpened() is emitted, so a page that a slot destroys straight away
    // is still noticed. It lives in the coroutine's frame, as the wait below needs it.
    PageEnd end(page);
    Q_EMIT workPageOpened();
    co_await qCoro(&end, &PageEnd::ended);
    if (!self)
        co_return;
    // The list, the counts and the last-session card follow the session.
    load();
}

void BreteHomePage::openFromList(const Json &session, bool fromRecent)
{
    const QString name = sessionNameOf(session);
    // Only the recent table can open a session read-only, and only when its status is not
    // "active". The active list and the last-session card open it for work.
    const bool readOnly = fromRecent && brete::summaryText(session, "status") != QLatin1StringView("active");
    openReporting(brete::sessionFarmId(session), brete::summaryText(session, "id"),
                  name.isEmpty() ? QStringLiteral("Sessão") : name, readOnly);
}

// Callers do not await this task, so an exception left in it would go unseen. It is caught here
// and shown as a message, provided the page still exists.
QCoro::Task<> BreteHomePage::openReporting(QString farmId, QString sessionId, QString name, bool readOnly)
{
    QPointer<BreteHomePage> self(this);
    std::optional<QString> failure;
    try {
        co_await openSession(farmId, sessionId, name, readOnly);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (self && failure)
        showChuteMessage(this, *failure);
}

// Looks the remembered id up among the sessions in progress and opens that one. If it has ended
// since, or is not in the list, nothing happens; render() hides the card in the same cases.
void BreteHomePage::openLast()
{
    if (!m_last.id)
        return;
    Json chosen;
    for (const Json &session : brete::activeSessions(m_sessions)) {
        if (brete::summaryText(session, "id") == *m_last.id) {
            chosen = session;
            break;
        }
    }
    if (chosen.is_null())
        return;
    // A copy is changed, so the remembered farm and name go to the work page without altering the
    // session held in m_sessions.
    Json session = chosen;
    // The remembered farm, else the session's own.
    if (m_last.farmId)
        session["farm"] = m_last.farmId->toStdString();
    session["name"] = m_last.name.value_or(QStringLiteral("Sessão")).toStdString();
    openFromList(session, false);
}

// --- drawing ---------------------------------------------------------------------

void BreteHomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Returning to the page does not read everything again; only the first showing, or one after a
    // change of database, does.
    if (!m_loaded)
        load();
    placeCards();
}

void BreteHomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

void BreteHomePage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        load();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BreteHomePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_newCard && event->type() == QEvent::Resize)
        placeCards();
    // The table is checked for null because the filter is installed on the new-session card before
    // the table is created.
    if (m_recentTable && watched == m_recentTable->viewport() && event->type() == QEvent::Resize)
        fitRecentColumns();
    if ((watched == m_activeList || watched == m_recentTable) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        auto *view = static_cast<QAbstractItemView *>(watched);
        const QModelIndex current = view->currentIndex();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
            if (watched == m_activeList)
                openFromList(m_activeModel->sessions().value(current.row()), false);
            else
                openFromList(m_recentModel->sessions().value(current.row()), true);
            // The key is consumed here, so the view does not act on Return as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Puts the two cards side by side when the width is above the limit, and one above the other at or
// below it.
void BreteHomePage::placeCards()
{
    // The width the two cards share.
    const int available = m_faces.content->viewport()->width() - 32;
    const bool side = available > kCardsSideBySideAbove;
    // Changing the direction resizes the new-session card, which calls this again through
    // eventFilter(). Returning when nothing changes ends that round.
    if (side == m_sideBySide && m_cards->direction() == (side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    m_sideBySide = side;
    m_cards->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void BreteHomePage::fitRecentColumns()
{
    // The table is hidden when it has no rows, so its columns and height do not matter.
    if (m_recentModel->rowCount() == 0)
        return;
    QHeaderView *header = m_recentTable->horizontalHeader();
    // Each call starts from the width of the contents. Without this, the 16 pixels added below
    // would pile up on the previous widths at every resize.
    m_recentTable->resizeColumnsToContents();
    int total = 0;
    for (int c = 0; c < RecentSessionsModel::ColumnCount; ++c) {
        const int width = c == RecentSessionsModel::OpenColumn ? kButtonWidth + 8 : header->sectionSize(c) + 16;
        header->resizeSection(c, width);
        total += width;
    }
    // Spare room goes to the names; a narrow window scrolls the table sideways.
    const int visible = m_recentTable->width() - 2 * m_recentTable->frameWidth();
    // With columns adding up to 700 in a table 900 wide, the name column gains 200. In one 600
    // wide the result is -100: the columns keep their widths and the height allows for the scroll
    // bar.
    const int spare = visible - total;
    if (spare > 0)
        header->resizeSection(RecentSessionsModel::NameColumn,
                              header->sectionSize(RecentSessionsModel::NameColumn) + spare);
    // As tall as its rows, and the sideways scroll bar when the columns do not fit.
    int height = kRecentHeaderHeight + m_recentModel->rowCount() * kRecentRowHeight;
    if (spare < 0)
        height += m_recentTable->horizontalScrollBar()->sizeHint().height();
    // Runs on each resize of the viewport, and setting a height can cause another, so it is set
    // only when it differs. Three rows give 34 + 3 × 40 = 154 pixels, plus the scroll bar if there
    // is one.
    if (m_recentTable->minimumHeight() != height || m_recentTable->maximumHeight() != height)
        m_recentTable->setFixedHeight(height);
}

// Hands the stored sessions and farms to both models and refills the farm box. It does not restore
// the selected farm, so render() has to follow where the box is to be seen.
void BreteHomePage::renderLists()
{
    m_activeModel->setSessions(brete::activeSessions(m_sessions), m_farms);
    m_recentModel->setSessions(brete::recentSessions(m_sessions), m_farms);
    const int active = m_activeModel->rowCount();
    m_noActive->setVisible(active == 0);
    m_activeList->setVisible(active > 0);
    // Tall enough for every row, since the list does not scroll: three sessions make 192 pixels.
    m_activeList->setFixedHeight(active * kActiveRowHeight);
    const int recent = m_recentModel->rowCount();
    m_noRecent->setVisible(recent == 0);
    m_recentTable->setVisible(recent > 0);
    // Needs the new row count and contents, so it comes after setSessions().
    fitRecentColumns();

    {
        // Clearing and refilling moves the current index by itself; the blocker keeps that from
        // being announced as a change.
        const QSignalBlocker quiet(m_farmChoice);
        m_farmChoice->clear();
        for (const db::FarmRow &farm : std::as_const(m_farms))
            m_farmChoice->addItem(farm.name, farm.id);
    }
}

// Brings the widgets in line with the state members and may be called at any time after
// construction. One of three faces shows: the failure if the farms could not be read, else the
// spinner during a load, else the content.
void BreteHomePage::render()
{
    const bool failed = m_farmsFailure.has_value();
    m_faces.spinner->setVisible(m_loading && !failed);
    m_faces.failure.view->setVisible(failed);
    showLine(m_faces.failure.message, failed ? QString(QStringLiteral("Não foi possível ler as fazendas deste aparelho.\n")
                                         + *m_farmsFailure)
                               : QString());
    m_faces.content->setVisible(!m_loading && !failed);

    showLine(m_errorLine, m_errorText ? QString(*m_errorText + QStringLiteral(" · usando cache local se disponível."))
                                      : QString());
    m_errorLine->setToolTip(m_errorLine->text());

    // The last session, while it is still in progress.
    bool lastActive = false;
    if (m_last.id) {
        for (const Json &session : brete::activeSessions(m_sessions)) {
            if (brete::summaryText(session, "id") == *m_last.id) {
                lastActive = true;
                break;
            }
        }
    }
    m_lastCard->setVisible(lastActive);
    m_lastName->setText(m_last.name.value_or(QStringLiteral("Sessão")));

    // Gives -1 when no farm is selected or the box does not hold it, which leaves the box without
    // a choice.
    const int selected = m_selectedFarm ? m_farmChoice->findData(*m_selectedFarm) : -1;
    if (m_farmChoice->currentIndex() != selected) {
        const QSignalBlocker quiet(m_farmChoice);
        m_farmChoice->setCurrentIndex(selected);
    }
    m_farmChoice->setToolTip(m_farmChoice->currentText());
    m_nameEdit->setEnabled(!m_starting);
    m_farmChoice->setEnabled(!m_starting);
    m_startButton->setBusy(m_starting);
}

} // namespace bovira

#include "brete_home_page.moc"
