/*
 * Shows the herd as a table on wide windows and as cards on compact ones, with a second tab for
 * one animal's record. A live query delivers rows to onLiveRows, refilter narrows them in memory
 * with m_filter and hands the shown positions to the model that both views share. The model's id
 * selection is the truth: edits made in the views are copied into it, edits made in code are
 * mirrored back to the views. The render methods then redraw widgets from the members, so state is
 * changed first and rendered afterwards. Sync, bulk edit, move and exclude are coroutines that
 * check the page still exists after waiting.
 */
#include "ui/cattle_list_page.h"

#include "config/bovira_theme.h"
#include "data/cattle/cattle_repository.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/platform/layout_breakpoints.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "ui/bulk_edit_dialog.h"
#include "ui/cattle_detail_page.h"
#include "ui/cattle_list_model.h"
#include "ui/cattle_list_views.h"
#include "ui/move_cattle_sheet.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/attempt.h"
#include "util/errors.h"
#include "util/rounding.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace bovira {

namespace {

using namespace std::chrono_literals;

// The two fixed widths apply only in the wide layout; placeFilterFields lifts them again when the
// window turns compact.
constexpr int kSearchWidth = 280;
constexpr int kFarmSelectorWidth = 200;
// Left and right margins of both tabs, swapped by renderLayout; the top and bottom margins stay as
// each tab was built.
constexpr int kWideInset = 24;
constexpr int kCompactInset = 12;
// The list keeps room for a few rows; when the blocks above it leave less,
// the page scrolls.
constexpr int kListMinimumHeight = 280;

// The stack of the list card.
enum ListPage { SpinnerPage, TablePage, CardsPage, EmptyPage, ErrorPage };

// Both ways to the import, the header button and the menu entry, show this text and do nothing
// more.
const QString kImportNotice = QStringLiteral("Importação XLSX ainda é na web — em breve no app.");

// Makes a wrapping label with no parent; the layout it is added to takes it over. The role is
// optional and is a dynamic property for the style sheet to match.
QLabel *listLabel(const char *objectName, int pixelSize, QFont::Weight weight = QFont::Normal, const char *role = nullptr)
{
    auto *label = new QLabel;
    label->setObjectName(QLatin1String(objectName));
    // Error messages and database texts end up in these labels, so plain text keeps a "<" in them
    // from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    if (role)
        label->setProperty("role", QLatin1String(role));
    return label;
}

// Makes a button with no parent, owned by whatever layout takes it in. Without a variant the
// property is left unset, so style rules that select on a variant do not match.
QPushButton *button(const char *objectName, const QString &text, const char *variant = nullptr)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QLatin1String(objectName));
    b->setCursor(Qt::PointingHandCursor);
    if (variant)
        b->setProperty("variant", QLatin1String(variant));
    return b;
}

// Gives a widget another role of the theme and has the style sheet read it.
void setRole(QWidget *widget, const char *role)
{
    // Style sheet rules on a property are matched when a widget is polished, so changing the
    // property alone would leave the old look. Repolishing is costly, and renderHeader calls here
    // on each redraw, hence the early return for an unchanged role.
    if (widget->property("role").toString() == QLatin1String(role))
        return;
    widget->setProperty("role", QLatin1String(role));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// A Material icon drawn in the text colour its style gives it.
class GlyphLabel : public QLabel
{
public:
    GlyphLabel(QString name, int size)
        : m_name(std::move(name))
        , m_size(size)
    {
        // With a fixed policy the label takes its size hint, the glyph's square, and a row's spare
        // width goes to the text beside it.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {m_size, m_size}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Centres the square if the label is given more room than it asked for: a 22 px glyph in a
        // label 30 px wide is drawn from x = 4.
        const QRect box((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
        // The colour is read at each paint, so a change of style or palette shows at the next
        // repaint without a new icon being made.
        MaterialIcons::paint(painter, box, m_name, palette().color(foregroundRole()));
    }

private:
    QString m_name;
    int m_size;
};

// A row of controls that wraps when the width runs out.
QWidget *flowRow(std::initializer_list<QWidget *> items, int spacing = 8)
{
    // The row has no parent yet; the caller's layout adopts it. Adding the items to the flow makes
    // them children of the row, so they are deleted with it.
    auto *row = new QWidget;
    auto *flow = new FlowLayout(row, spacing);
    flow->setContentsMargins(0, 0, 0, 0);
    for (QWidget *item : items)
        flow->addWidget(item);
    return row;
}

// The selection's buttons: a wrapping row that keeps the height it takes
// with every button shown, so that a button coming or going never changes
// its height (and the list under it stays where it is).
class HerdSelectionFlow : public FlowLayout
{
public:
    using FlowLayout::FlowLayout;

    int heightForWidth(int width) const override
    {
        // The larger of the two heights wins, so the row has room for the real arrangement and
        // still keeps the height reserved for the full set of buttons.
        return std::max(FlowLayout::heightForWidth(width), heightWithEvery(width));
    }

private:
    // Repeats the wrapping as if no button were hidden. With a width of 300, a spacing of 8 and
    // three buttons of 120 by 32, the second ends at 248 and fits; the third would end at 376, so
    // it starts a new line at y = 40 and the height comes to 72.
    int heightWithEvery(int width) const
    {
        int x = 0;
        int y = 0;
        int rowHeight = 0;
        for (int i = 0; i < count(); ++i) {
            const QWidget *item = itemAt(i)->widget();
            if (!item)
                continue;
            // The widget is asked rather than its layout item, because the item of a hidden widget
            // reports an empty size and the button would drop out of the sum.
            const QSize size = item->sizeHint();
            // The test on x lets a button wider than the whole row stay on the line it starts,
            // instead of leaving an empty line above it.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += rowHeight + spacing();
                rowHeight = 0;
            }
            x += size.width() + spacing();
            rowHeight = std::max(rowHeight, size.height());
        }
        return y + rowHeight;
    }
};

} // namespace

CattleListPage::CattleListPage(ServiceContainer &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
    , m_model(new CattleListModel(this))
    , m_tabs(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("herdPage"));
    // Labels are set before any view is attached, so the first texts drawn are already in the
    // chosen language.
    m_model->setLabels(DomainLabels(appLocalizationsFor(m_services.localePreference().value())));
    // The frame first, in its place: the widgets of the tabs are then
    // polished once, where they stay (see setCentredContent).
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_tabs);
    // The menu must exist before the list tab is built, because buildHeader attaches it to the
    // "more" button. It also creates the actions that renderLayout and renderHeader change later.
    m_menu = buildMenu();
    buildListTab();
    // Added after the list tab so that its index in the stack is RecordTab; setTab and
    // renderLayout address the tabs by those numbers.
    m_tabs->addWidget(buildRecordTab());

    // One selection model serves both views, so switching between table and cards keeps the
    // highlighted rows and the current row. It has to be set after setModel, which gives a view a
    // selection model of its own.
    m_viewSelection = new QItemSelectionModel(m_model, this);
    m_table->setModel(m_model);
    m_table->setSelectionModel(m_viewSelection);
    m_table->layoutColumns();
    m_cards->setModel(m_model);
    m_cards->setSelectionModel(m_viewSelection);
    connect(m_viewSelection, &QItemSelectionModel::selectionChanged, this, &CattleListPage::onViewSelectionChanged);
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(m_table), static_cast<QAbstractItemView *>(m_cards)})
        view->setProperty("role", QStringLiteral("herdList"));
    connect(m_table, &CattleTableView::recordRequested, this, &CattleListPage::openRecord);
    connect(m_cards, &CattleCardView::recordRequested, this, &CattleListPage::openRecord);
    connect(m_table, &CattleTableView::allShownToggled, this, &CattleListPage::toggleAllShown);

    connect(&m_services.localePreference(), &StateCellBase::changed, this, [this] {
        // The model's labels and the filter panel's choices depend on the language; the fixed
        // Portuguese texts of the page are not touched.
        m_model->setLabels(DomainLabels(appLocalizationsFor(m_services.localePreference().value())));
        renderPanel();
    });
    // A new database (a restored backup): everything is read again.
    connect(&m_services, &ServiceContainer::databaseChanged, this, [this] {
        // Before the page is first shown nothing has been read, and showEvent will read from
        // whichever database is open by then.
        if (!m_started)
            return;
        // The query of the last sync time stands on the database that went:
        // it is made again on the new one (loadMeta below), as the pending
        // count is.
        delete m_lastSyncLive;
        m_lastSyncLive = nullptr;
        m_lastSyncFarm.reset();
        if (!db::LocalDatabase::isOpen()) {
            // Signed out: the closed database is not opened again.
            delete m_live;
            m_live = nullptr;
            delete m_pending;
            m_pending = nullptr;
            return;
        }
        // The herd, the pending count and the reference lists each hold on to the database they
        // were read from, so all three are started again.
        startLive();
        watchPending();
        loadMeta();
    });
    // Comes last because the render methods touch widgets of both tabs, the menu and the filter
    // card without checking that they exist.
    render();
}

CattleListPage::~CattleListPage() = default;

// --- building -------------------------------------------------------------

void CattleListPage::buildListTab()
{
    auto *scroll = new QScrollArea;
    m_listScroll = scroll;
    scroll->setObjectName(QStringLiteral("listTabScroll"));
    // The content follows the width of the viewport, and with the horizontal bar off the wrapping
    // rows and labels have to fit it instead of running out to the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabs->insertWidget(ListTab, scroll);

    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("listTab"));
    m_listContent = tab;
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(kWideInset, 20, kWideInset, 16);
    column->setSpacing(12);
    column->addWidget(buildHeader());

    // The reference data could not be read: its error and a way to retry.
    m_metaErrorBar = new QFrame;
    m_metaErrorBar->setObjectName(QStringLiteral("metaErrorBar"));
    m_metaErrorText = listLabel("metaErrorText", 13, QFont::Normal, "error");
    auto *metaRetry = new ActionButton(QStringLiteral("outlined"));
    metaRetry->setObjectName(QStringLiteral("metaRetryButton"));
    metaRetry->setLabel(QStringLiteral("Tentar de novo"));
    connect(metaRetry, &QPushButton::clicked, this, [this] { loadMeta(); });
    auto *metaRow = new QHBoxLayout(m_metaErrorBar);
    metaRow->setContentsMargins(0, 0, 0, 0);
    metaRow->addWidget(m_metaErrorText, 1);
    metaRow->addWidget(metaRetry);
    column->addWidget(m_metaErrorBar);

    column->addWidget(buildPendingBanner());
    column->addWidget(buildTabs());
    column->addWidget(buildFilterCard());
    column->addWidget(buildSelectionBar());
    Card *list = buildListCard();
    list->setMinimumHeight(kListMinimumHeight);
    // The list card is the only stretching block of the column, so it takes the height the others
    // leave; its minimum height is what makes the page scroll when little is left.
    column->addWidget(list, 1);
    m_listCard = list;
    // A scroll area needs the widget's layout to be in place before it is handed over; a layout
    // added later would leave the content unseen.
    scroll->setWidget(tab);
}

QWidget *CattleListPage::buildHeader()
{
    auto *header = new QWidget;
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *title = makeTitleLabel(QStringLiteral("Rebanho"));
    title->setObjectName(QStringLiteral("herdTitle"));
    m_countLine = listLabel("countLine", 13, QFont::Normal, "muted");
    m_statusLine = listLabel("statusLine", 12, QFont::Normal, "muted");

    m_addButton = new ActionButton(QStringLiteral("filled"));
    m_addButton->setObjectName(QStringLiteral("herdAddButton"));
    m_addButton->setLabel(QStringLiteral("Adicionar"));
    m_addButton->setLeadingIcon(MaterialIcons::icon(QStringLiteral("add"), BoviraTheme::kOnPrimary, 18));
    m_addButton->setCursor(Qt::PointingHandCursor);
    connect(m_addButton, &QPushButton::clicked, this, [this] { openForm(std::nullopt); });
    m_importButton = button("importButton", QStringLiteral("Importar XLSX"));
    connect(m_importButton, &QPushButton::clicked, this, [this] { showSnack(kImportNotice, 4s); });
    m_moreButton = new QToolButton;
    m_moreButton->setObjectName(QStringLiteral("moreButton"));
    m_moreButton->setProperty("variant", QStringLiteral("icon"));
    m_moreButton->setToolTip(QStringLiteral("Mais"));
    m_moreButton->setIconSize(QSize(24, 24));
    m_moreButton->setIcon(MaterialIcons::themedIcon(QStringLiteral("more_vert"), ThemeColor::OnSurface));
    m_moreButton->setPopupMode(QToolButton::InstantPopup);
    m_moreButton->setMenu(m_menu);
    m_moreButton->setCursor(Qt::PointingHandCursor);

    column->addWidget(title);
    column->addWidget(m_countLine);
    column->addWidget(m_statusLine);
    column->addSpacing(6);
    column->addWidget(flowRow({m_addButton, m_importButton, m_moreButton}));
    return header;
}

QMenu *CattleListPage::buildMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("moreMenu"));
    const auto add = [menu](const char *objectName, const QString &text) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(objectName));
        return action;
    };
    m_syncAction = add("syncAction", QStringLiteral("Sincronizar"));
    m_fullSyncAction = add("fullSyncAction", QStringLiteral("Sync completo"));
    QAction *backup = add("backupAction", QStringLiteral("Backup .hbx"));
    m_importAction = add("importAction", QStringLiteral("Importar XLSX"));
    QAction *farm = add("farmAction", QStringLiteral("Trocar fazenda"));
    QAction *logout = add("logoutAction", QStringLiteral("Sair"));
    connect(m_syncAction, &QAction::triggered, this, [this] { sync(false); });
    connect(m_fullSyncAction, &QAction::triggered, this, [this] { sync(true); });
    connect(backup, &QAction::triggered, this, [this] {
        // The actions come from the page's creator and may be left unset; an unset one makes the
        // menu entry do nothing.
        if (m_actions.openBackup)
            m_actions.openBackup();
    });
    connect(m_importAction, &QAction::triggered, this, [this] { showSnack(kImportNotice, 4s); });
    Q_UNUSED(farm) // listed, with nothing to switch to
    connect(logout, &QAction::triggered, this, &CattleListPage::logout);
    return menu;
}

QWidget *CattleListPage::buildPendingBanner()
{
    m_pendingBanner = new QFrame;
    m_pendingBanner->setObjectName(QStringLiteral("pendingBanner"));
    m_pendingBanner->setProperty("role", QStringLiteral("pendingBanner"));
    auto *icon = new GlyphLabel(QStringLiteral("cloud_upload"), 22);
    icon->setObjectName(QStringLiteral("pendingIcon"));
    m_pendingText = listLabel("pendingText", 14, QFont::Medium);
    m_sendButton = button("sendButton", QStringLiteral("Enviar"), "text");
    connect(m_sendButton, &QPushButton::clicked, this, [this] { sync(false); });
    auto *row = new QHBoxLayout(m_pendingBanner);
    row->setContentsMargins(14, 4, 8, 4);
    row->setSpacing(10);
    row->addWidget(icon);
    row->addWidget(m_pendingText, 1);
    row->addWidget(m_sendButton);
    return m_pendingBanner;
}

QWidget *CattleListPage::buildTabs()
{
    auto *card = new Card(QMargins(6, 6, 6, 6), 0);
    card->setObjectName(QStringLiteral("tabsCard"));
    m_listTabButton = button("listTabButton", QStringLiteral("Listagem"));
    m_recordTabButton = button("recordTabButton", QStringLiteral("Ficha do animal"));
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    // Both buttons are checkable, so a click flips the clicked one by itself. The state that
    // counts is set in renderSelection from m_tab, which setTab calls at its end even when the tab
    // did not change.
    for (QPushButton *tab : {m_listTabButton, m_recordTabButton}) {
        tab->setProperty("role", QStringLiteral("tab"));
        tab->setCheckable(true);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(tab, 1);
    }
    connect(m_listTabButton, &QPushButton::clicked, this, [this] { setTab(ListTab); });
    connect(m_recordTabButton, &QPushButton::clicked, this, [this] { setTab(RecordTab); });
    card->content()->addLayout(row);
    return card;
}

Card *CattleListPage::buildFilterCard()
{
    m_filterCard = new Card(QMargins(14, 12, 14, 12), 10);
    m_filterCard->setObjectName(QStringLiteral("filterCard"));
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("searchField"));
    addLeadingIcon(m_search, QStringLiteral("search"));
    addClearAction(m_search);
    connect(m_search, &QLineEdit::returnPressed, this, &CattleListPage::applyFilters);
    // A search emptied by the user (its clear button, Delete, Backspace)
    // lists every animal at once; a text typed waits for Enter or "Aplicar".
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Text counts as empty once trimmed, so a field of blanks is treated like a cleared one.
        // When no search is in force there is nothing to undo, and the list is not filtered again.
        if (!text.trimmed().isEmpty() || m_filter.search.isEmpty())
            return;
        m_filter.search.clear();
        refilter();
    });
    auto *farmSelector = new ElidedComboBox;
    farmSelector->setMinimumChars(6);
    m_farmSelector = farmSelector;
    m_farmSelector->setObjectName(QStringLiteral("farmSelector"));
    // The activated signal comes only from the user's choice, so renderFarms can set the index
    // without choosing a farm again.
    connect(m_farmSelector, &QComboBox::activated, this, [this](int index) {
        // The first entry, for all farms, carries no data, so its invalid value turns into "no
        // farm" rather than an empty id.
        const QVariant id = m_farmSelector->itemData(index);
        chooseFarm(id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt);
    });
    m_filtersButton = button("filtersButton", QStringLiteral("Filtros"));
    connect(m_filtersButton, &QPushButton::clicked, this, [this] { setPanelOpen(!m_panelOpen); });
    QPushButton *apply = button("applyButton", QStringLiteral("Aplicar"), "filled");
    connect(apply, &QPushButton::clicked, this, &CattleListPage::applyFilters);
    QPushButton *clear = button("clearButton", QStringLiteral("Limpar"));
    connect(clear, &QPushButton::clicked, this, &CattleListPage::clearFilters);
    // Wide: the search, the farm and the buttons in one wrapping row.
    // Compact: the search and the farm stacked above the buttons.
    m_filterFields = new QWidget;
    m_filterFields->setObjectName(QStringLiteral("filterFields"));
    auto *fields = new QVBoxLayout(m_filterFields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(10);
    m_filterRow = flowRow({m_search, m_farmSelector, m_filtersButton, apply, clear}, 10);
    m_filterRow->setObjectName(QStringLiteral("filterRow"));
    // Kept in display order: placeFilterFields empties the row and puts these buttons back, after
    // the search and the farm when the window is wide.
    m_filterButtons = {m_filtersButton, apply, clear};

    m_panelDivider = new QFrame;
    m_panelDivider->setProperty("role", QStringLiteral("divider"));
    m_panelDivider->setFixedHeight(1);
    m_panelDivider->hide();

    m_filterCard->content()->addWidget(m_filterFields);
    m_filterCard->content()->addWidget(m_filterRow);
    m_filterCard->content()->addWidget(m_panelDivider);
    // The panel, closed at first, comes later (see buildPanel).
    return m_filterCard;
}

CattleFilterPanel *CattleListPage::buildPanel()
{
    // Called from two places, the timer after the first complete list and the opening of the
    // panel. Whichever comes first makes the panel, and the other gets the same one.
    if (m_panel)
        return m_panel;
    // Hidden before it joins the card: a closed panel takes no room, and
    // nothing on the page moves when it is made.
    m_panel = new CattleFilterPanel;
    // The panel may be made by the user opening it or in the background while closed, so its
    // visibility follows m_panelOpen in either case.
    m_panel->setVisible(m_panelOpen);
    connect(m_panel, &CattleFilterPanel::choiceChanged, this, &CattleListPage::choose);
    connect(m_panel, &CattleFilterPanel::applyRequested, this, &CattleListPage::applyFilters);
    m_filterCard->content()->addWidget(m_panel);
    return m_panel;
}

QWidget *CattleListPage::buildSelectionBar()
{
    m_selectionBar = new QFrame;
    m_selectionBar->setObjectName(QStringLiteral("selectionBar"));
    m_selectionBar->setProperty("role", QStringLiteral("selectionBar"));
    m_selectionCount = listLabel("selectionCount", 14, QFont::DemiBold);
    auto *bulk = new ActionButton(QStringLiteral("filled"));
    bulk->setObjectName(QStringLiteral("bulkEditButton"));
    bulk->setLabel(QStringLiteral("Alterar em lote"));
    connect(bulk, &QPushButton::clicked, this, [this] { bulkEditSelected(); });
    QPushButton *move = button("moveButton", QStringLiteral("Mover piquete"));
    connect(move, &QPushButton::clicked, this, [this] { moveSelected(); });
    m_viewRecordButton = button("viewRecordButton", QStringLiteral("Ver ficha"));
    // The record tab shows exactly one animal, and renderSelection turns this button off for any
    // other count.
    connect(m_viewRecordButton, &QPushButton::clicked, this, [this] { setTab(RecordTab); });
    m_editButton = button("editButton", QStringLiteral("Editar"));
    connect(m_editButton, &QPushButton::clicked, this, &CattleListPage::editSelected);
    QPushButton *exclude = button("excludeButton", QStringLiteral("Excluir"), "danger");
    connect(exclude, &QPushButton::clicked, this, [this] { excludeSelected(); });
    QPushButton *clear = button("clearSelectionButton", QStringLiteral("Limpar seleção"), "text");
    connect(clear, &QPushButton::clicked, this, [this] {
        m_model->selection().clear();
        selectionEdited();
    });
    auto *actions = new QWidget;
    actions->setObjectName(QStringLiteral("selectionActions"));
    auto *flow = new HerdSelectionFlow(actions, 8);
    // The order of this list is the order on screen.
    m_selectionActions = {bulk, move, m_viewRecordButton, m_editButton, exclude, clear};
    // These actions stay off while the herd is still being read, since they work on rows that may
    // not have arrived. The methods behind them check m_loading too, so a call from elsewhere is
    // stopped as well.
    m_wholeListActions = {bulk, move, m_editButton, exclude};
    for (QPushButton *action : std::as_const(m_selectionActions))
        flow->addWidget(action);
    auto *column = new QVBoxLayout(m_selectionBar);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(8);
    column->addWidget(m_selectionCount);
    column->addWidget(actions);
    return m_selectionBar;
}

Card *CattleListPage::buildListCard()
{
    auto *card = new Card(QMargins(1, 1, 1, 1), 0);
    card->setObjectName(QStringLiteral("listCard"));
    m_listStack = new QStackedWidget;
    m_listStack->setObjectName(QStringLiteral("listStack"));

    auto *spinnerPage = new QWidget;
    m_listSpinner = new Spinner(32);
    m_listSpinner->setObjectName(QStringLiteral("listSpinner"));
    auto *spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addWidget(m_listSpinner, 0, Qt::AlignCenter);

    m_table = new CattleTableView;
    m_table->setObjectName(QStringLiteral("cattleTable"));

    m_cardsPage = new QWidget;
    m_selectAllShown = new QCheckBox;
    m_selectAllShown->setObjectName(QStringLiteral("selectAllShown"));
    // The clicked signal is not sent by setChecked, so renderSelection can update the box without
    // toggling the selection again.
    connect(m_selectAllShown, &QCheckBox::clicked, this, [this] { toggleAllShown(); });
    m_cards = new CattleCardView;
    m_cards->setObjectName(QStringLiteral("cattleCards"));
    auto *divider = new QFrame;
    divider->setProperty("role", QStringLiteral("divider"));
    divider->setFixedHeight(1);
    auto *cardsColumn = new QVBoxLayout(m_cardsPage);
    cardsColumn->setContentsMargins(0, 0, 0, 0);
    cardsColumn->setSpacing(0);
    auto *allRow = new QHBoxLayout;
    allRow->setContentsMargins(14, 8, 14, 8);
    allRow->addWidget(m_selectAllShown);
    allRow->addStretch();
    cardsColumn->addLayout(allRow);
    cardsColumn->addWidget(divider);
    cardsColumn->addWidget(m_cards);
    cardsColumn->addStretch(1);

    auto *emptyPage = new QWidget;
    m_emptyText = listLabel("emptyText", 14, QFont::Normal, "muted");
    m_emptyText->setAlignment(Qt::AlignCenter);
    auto *emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->setContentsMargins(24, 32, 24, 32);
    emptyColumn->addWidget(m_emptyText, 0, Qt::AlignCenter);

    m_errorPage = new QWidget;
    m_errorText = listLabel("listErrorText", 14, QFont::Normal, "error");
    m_errorText->setAlignment(Qt::AlignCenter);
    auto *retry = new ActionButton(QStringLiteral("filled"));
    retry->setObjectName(QStringLiteral("herdRetryButton"));
    retry->setLabel(QStringLiteral("Tentar de novo"));
    // The herd is read again in any case; the reference lists only if they failed as well.
    connect(retry, &QPushButton::clicked, this, [this] {
        startLive();
        if (m_metaError)
            loadMeta();
    });
    auto *errorColumn = new QVBoxLayout(m_errorPage);
    errorColumn->setContentsMargins(24, 32, 24, 32);
    errorColumn->addStretch();
    errorColumn->addWidget(m_errorText);
    errorColumn->addSpacing(12);
    errorColumn->addWidget(retry, 0, Qt::AlignHCenter);
    errorColumn->addStretch();

    // The pages go in by rising index. Inserting past the end just appends, so another order would
    // put pages at numbers that no longer match ListPage, and renderList would show the wrong one.
    m_listStack->insertWidget(SpinnerPage, spinnerPage);
    m_listStack->insertWidget(TablePage, m_table);
    m_listStack->insertWidget(CardsPage, m_cardsPage);
    m_listStack->insertWidget(EmptyPage, emptyPage);
    m_listStack->insertWidget(ErrorPage, m_errorPage);
    card->content()->addWidget(m_listStack);
    return card;
}

QWidget *CattleListPage::buildRecordTab()
{
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("recordTab"));
    QPushButton *back = button("recordBackButton", QStringLiteral("Listagem"), "text");
    m_recordBackButton = back;
    back->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back"), BoviraTheme::kPrimary, 20));
    connect(back, &QPushButton::clicked, this, [this] { setTab(ListTab); });
    QLabel *title = makeTitleLabel(QStringLiteral("Ficha do animal"));
    title->setObjectName(QStringLiteral("recordTitle"));
    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(back);
    top->addWidget(title, 1);

    auto *card = new Card(QMargins(20, 18, 20, 18), 6);
    card->setObjectName(QStringLiteral("recordCard"));
    m_recordEmpty = listLabel("recordEmpty", 14, QFont::Normal, "muted");
    m_recordEmpty->setText(kRecordEmptyText);
    card->content()->addWidget(m_recordEmpty);
    // The one selected animal's record, made anew for each animal.
    m_recordHost = new QVBoxLayout;
    m_recordHost->setContentsMargins(0, 0, 0, 0);

    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(kWideInset, 16, kWideInset, 16);
    column->setSpacing(16);
    column->addLayout(top);
    column->addWidget(card);
    column->addLayout(m_recordHost, 1);
    // Fills the height while no record is shown, which keeps the empty-state card at the top.
    // renderRecord hides it when one animal is selected so that the record gets the room.
    m_recordStretch = new QWidget;
    column->addWidget(m_recordStretch, 1);
    return tab;
}

// --- life -----------------------------------------------------------------

void CattleListPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window's width may have changed while the page was hidden, so the layout is chosen again
    // at each showing and not just the first.
    renderLayout();
    if (m_started)
        return;
    // The herd is read once the page is first shown, and followed from then
    // on; its reading starts on the next turn of the event loop, after the
    // turn that builds and shows the page.
    m_started = true;
    watchPending();
    loadMeta();
    renderList();
    QTimer::singleShot(0, this, [this] {
        // By the time the timer fires, a new database may already have started the query, or a
        // start may have failed. Starting again would throw away the running query or hide the
        // error.
        if (!m_live && !m_liveError)
            startLive();
    });
}

void CattleListPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    renderLayout();
}

void CattleListPage::startLive()
{
    // The pointer is cleared along with the query, so if opening the new one throws, no member is
    // left pointing at a deleted object.
    delete m_live;
    m_live = nullptr;
    m_liveError.reset();
    try {
        // No farm is passed even when one is chosen: the query covers the whole herd and refilter
        // narrows it. That is why choosing another farm needs no new query.
        m_live = m_services.database()->watchCattleForFarm(std::nullopt, std::nullopt, this);
    } catch (const std::exception &error) {
        onLiveFailed(errorText(error));
        return;
    }
    // Connected before listening starts, so a failure in the very first run is not missed.
    connect(m_live, &db::LiveQueryBase::failed, this, &CattleListPage::onLiveFailed);
    // A large herd shows its first screen at once and the rest as it is read.
    m_live->setStagedFirstRun(db::AppDatabase::kHerdFirstRows);
    renderList();
    // m_live is already set here, so the callback can ask it for completeness even if the first
    // rows arrive during this call. An incomplete delivery leaves the page in its loading state.
    m_live->listen([this](const db::RowSequence<db::CattleRow> &rows) { onLiveRows(rows, m_live->isComplete()); });
}

void CattleListPage::watchPending()
{
    // The count belongs to one farm, or to all when none is chosen. Callers therefore change
    // m_filter.farmId first and call this afterwards; the old counter is deleted so it can no
    // longer report for the former farm.
    delete m_pending;
    m_pending = m_services.pendingSyncCount(m_filter.farmId, this);
    connect(m_pending, &ServiceContainer::PendingCount::countChanged, this, [this](qint64 count) {
        m_pendingCount = count;
        renderHeader();
    });
    // Shows the last known count at once, or 0 until the new counter reports, instead of leaving
    // the former farm's number on screen.
    m_pendingCount = m_pending->latest().value_or(0);
    renderHeader();
}

void CattleListPage::onLiveRows(const db::RowSequence<db::CattleRow> &rows, bool complete)
{
    // Each delivery replaces the whole sequence. The flags are set before refilter, because the
    // header, the list and the selection bar it redraws all read them.
    m_liveRows = rows;
    m_delivered = true;
    m_loading = !complete;
    m_liveError.reset();
    refilter();
    // The closed filter panel is made once the whole list is shown, on a
    // turn of its own.
    if (complete && !m_panel)
        QTimer::singleShot(0, this, [this] { buildPanel(); });
}

void CattleListPage::onLiveFailed(const QString &message)
{
    // The list shows the failure and a way to read it again.
    m_liveError = message;
    // A failure counts as a delivery and as the end of loading. The rows are dropped, so refilter
    // empties the model, while the selected ids stay in the model's selection.
    m_delivered = true;
    m_loading = false;
    m_liveRows = {};
    refilter();
}

// Reads farms, modules, paddocks and the last sync time into locals and stores them only when
// every read has succeeded, so a failure halfway cannot leave new farms beside old paddocks.
// Returns false on failure with the message in m_metaError, which sync() shows in place of its own
// result.
bool CattleListPage::loadMeta()
{
    QList<db::FarmRow> farms;
    QList<db::ModuleRow> modules;
    QList<db::PaddockRow> paddocks;
    std::optional<QDateTime> lastSync;
    std::optional<QString> timed;
    try {
        const std::shared_ptr<db::AppDatabase> database = m_services.database();
        farms = database->listFarms();
        modules = database->listAllModules();
        paddocks = database->listAllPaddocks();
        // The sync time is the chosen farm's. With all farms listed the first one stands in, and
        // with no farms at all the time stays empty.
        timed = m_filter.farmId;
        if (!timed && !farms.isEmpty())
            timed = farms.first().id;
        if (timed && !timed->isEmpty()) {
            if (const std::optional<db::SyncMetaRow> meta = database->getSyncMeta(*timed))
                lastSync = meta->lastSyncAt;
        }
    } catch (const std::exception &error) {
        // The lists stay as they were.
        m_metaError = QStringLiteral("Não foi possível ler as fazendas, módulos e piquetes: ") + errorText(error);
        renderHeader();
        return false;
    }
    m_farms = farms;
    m_modules = modules;
    m_paddocks = paddocks;
    m_lastSyncAt = lastSync;
    m_metaError.reset();
    // Runs after m_lastSyncAt is stored, so that the first value from the live query compares as
    // equal and causes no extra redraw.
    followLastSync(timed);
    renderFarms();
    renderHeader();
    renderPanel();
    Q_EMIT metaLoaded();
    return true;
}

void CattleListPage::followLastSync(const std::optional<QString> &farmId)
{
    // Every sync of the farm shows, as the count of changes waiting does.
    const std::optional<QString> farm = farmId && !farmId->isEmpty() ? farmId : std::nullopt;
    // Nothing to do when the same farm is already being followed, or when there was no farm and
    // still is none. If an earlier attempt for this farm failed, there is no query and it is tried
    // again.
    if (farm == m_lastSyncFarm && (m_lastSyncLive || !farm))
        return;
    delete m_lastSyncLive;
    m_lastSyncLive = nullptr;
    // Recorded before the query is opened; should opening fail, the missing query, not the farm,
    // is what makes the next call try again.
    m_lastSyncFarm = farm;
    if (!farm)
        return;
    db::LiveQuery<std::optional<QDateTime>> *live = nullptr;
    try {
        live = m_services.database()->watchLastSync(*farm, this);
    } catch (const std::exception &) {
        // The time read with the farms stays.
        return;
    }
    m_lastSyncLive = live;
    live->listen([this](const std::optional<QDateTime> &lastSync) {
        if (lastSync == m_lastSyncAt)
            return;
        m_lastSyncAt = lastSync;
        renderHeader();
    });
}

// --- filtering ----------------------------------------------------------------

void CattleListPage::refilter()
{
    // The panel's texts are read before the positions are worked out, so that they count in this
    // pass whatever caused it, be it a button, a choice or new rows.
    if (m_panel)
        m_panel->readTexts(m_filter);
    std::vector<qsizetype> shown = m_filter.shownPositions(m_liveRows);

    // Where the list stands, to come back to should the rows be reset.
    QAbstractItemView *view = m_compact ? static_cast<QAbstractItemView *>(m_cards)
                                        : static_cast<QAbstractItemView *>(m_table);
    // The anchor is an animal id and not a row number, since the same animal may stand at another
    // row, or nowhere, after the rows are replaced. Its place has to be taken before setRows,
    // while the old rows are still laid out.
    QString anchor;
    int anchorTop = 0;
    const QModelIndex top = m_compact ? m_cards->firstShownIndex() : m_table->firstShownIndex();
    if (top.isValid() && view->isVisible()) {
        anchor = m_model->idAt(top.row());
        anchorTop = rowTopInWindow(view, top);
    }

    // Removing rows makes the selection model report them as deselected. Without the flag,
    // onViewSelectionChanged would drop animals from the selection merely because a filter hid
    // them.
    m_updatingView = true;
    m_model->setRows(m_liveRows, std::move(shown));
    // When only contents changed, the rows kept their places and the highlight still fits. After
    // any other announcement it is rebuilt from the ids.
    if (m_model->lastChange() != CattleListModel::Change::Contents)
        syncViewSelection();
    m_updatingView = false;
    // The row first in sight stays where it stood: the page does not move by
    // itself (its header stays in view while the list is read).
    if (m_model->lastChange() == CattleListModel::Change::Reset && !anchor.isEmpty()) {
        if (const int row = m_model->rowOfId(anchor); row >= 0)
            keepRowAt(view, m_model->index(row, 0), anchorTop);
    }

    renderHeader();
    renderList();
    renderSelection();
    renderPanel();
    Q_EMIT shownRowsChanged();
}

void CattleListPage::applyFilters()
{
    // The search takes effect only here, trimmed, so typing does not filter the herd at each key.
    m_filter.search = m_search->text().trimmed();
    refilter();
    // The results come into view under an open filter panel, once the
    // page has laid out what the filter changed.
    QTimer::singleShot(0, this, [this] {
        // The timer runs later, when the user may have gone to the record tab; scrolling the
        // hidden list would then lose their place.
        if (m_tab == ListTab && m_listScroll && m_listCard)
            m_listScroll->ensureWidgetVisible(m_listCard, 0, 0);
    });
}

void CattleListPage::clearFilters()
{
    // Clearing from code does not send textEdited, so the handler of the search field does not
    // filter a first time here.
    m_search->clear();
    // The panel's texts go before refilter, which reads them back into the filter and would
    // otherwise restore what was just cleared.
    if (m_panel)
        m_panel->clearTexts();
    // Noted before the filter is replaced. The pending count depends on the farm alone, so its
    // query is made again only if a farm had been chosen.
    const bool farmChanged = m_filter.farmId.has_value();
    m_filter = cattle::CattleListFilter();
    if (farmChanged)
        watchPending();
    renderFarms();
    refilter();
}

void CattleListPage::chooseFarm(const std::optional<QString> &farmId)
{
    // The filter gets the modules and paddocks along with the farm, so it can settle the narrower
    // choices itself. The pending count is watched afterwards because it reads the farm from the
    // filter.
    m_filter.chooseFarm(farmId, m_modules, m_paddocks);
    watchPending();
    renderFarms();
    refilter();
}

void CattleListPage::choose(CattleFilterPanel::Choice choice, const std::optional<QString> &value)
{
    using Choice = CattleFilterPanel::Choice;
    // The coded choices are stored as plain strings, so "no value" becomes an empty one. Module,
    // paddock and lot keep the optional, and the sort falls back to kSortRecent.
    const QString code = value.value_or(QString());
    switch (choice) {
    case Choice::Sex:
        m_filter.sex = code;
        break;
    case Choice::Breed:
        m_filter.breed = code;
        break;
    case Choice::Category:
        m_filter.category = code;
        break;
    case Choice::Status:
        m_filter.status = code;
        break;
    case Choice::Pregnancy:
        m_filter.pregnancy = code;
        break;
    case Choice::Module:
        m_filter.chooseModule(value, m_paddocks);
        break;
    case Choice::Paddock:
        m_filter.paddockId = value;
        break;
    case Choice::MapLot:
        m_filter.mapLotId = value;
        break;
    case Choice::Sort:
        m_filter.sortKey = value.value_or(cattle::CattleListFilter::kSortRecent);
        break;
    }
    refilter();
}

void CattleListPage::setPanelOpen(bool open)
{
    // Set first, because buildPanel and renderPanel both read it. The panel is filled before it is
    // made visible, so it does not open with old choices.
    m_panelOpen = open;
    if (open)
        buildPanel();
    renderPanel();
    m_panelDivider->setVisible(open);
    if (m_panel)
        m_panel->setVisible(open);
}

// --- selection -----------------------------------------------------------------

QStringList CattleListPage::selection() const
{
    return m_model->selection().ids();
}

// Carries a change the user made in a view over to the model's ids. Only the difference is
// applied, so selected animals that the filters hide stay selected. The view needs no update in
// return, which is why selectionEdited is not called here.
void CattleListPage::onViewSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // Set while the code itself changes the view's selection; the ids are then the source and must
    // not be overwritten from the view.
    if (m_updatingView)
        return;
    IdSelection &ids = m_model->selection();
    for (const QItemSelectionRange &range : deselected) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            ids.remove(m_model->idAt(row));
    }
    // The selection model gives no order for its ranges. Sorting by top row makes a selection over
    // several ranges enter the ids from top to bottom, the order in which they are later moved or
    // excluded.
    QList<QItemSelectionRange> added(selected.begin(), selected.end());
    std::sort(added.begin(), added.end(),
              [](const QItemSelectionRange &a, const QItemSelectionRange &b) { return a.top() < b.top(); });
    for (const QItemSelectionRange &range : added) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            ids.add(m_model->idAt(row));
    }
    m_model->selectionChanged();
    renderSelection();
}

void CattleListPage::syncViewSelection()
{
    const IdSelection &ids = m_model->selection();
    QItemSelection shown;
    const int rows = m_model->rowCount();
    const int lastColumn = CattleListModel::ColumnCount - 1;
    int start = -1;
    // Joins neighbouring selected rows into one range, since a range per row would be slow for a
    // large herd. The loop goes one step past the last row so that a run reaching the end is
    // closed too: with rows 1, 2 and 4 selected out of five, the ranges are 1 to 2 and 4 to 4.
    for (int row = 0; row <= rows; ++row) {
        const bool selected = row < rows && !ids.isEmpty() && ids.contains(m_model->idAt(row));
        if (selected && start < 0)
            start = row;
        if (!selected && start >= 0) {
            shown.select(m_model->index(start, 0), m_model->index(row - 1, lastColumn));
            start = -1;
        }
    }
    // The former value is put back instead of false, because refilter calls here with the flag
    // already set and still relies on it afterwards.
    const bool wasUpdating = std::exchange(m_updatingView, true);
    if (shown.isEmpty())
        m_viewSelection->clearSelection();
    else
        m_viewSelection->select(shown, QItemSelectionModel::ClearAndSelect);
    m_updatingView = wasUpdating;
}

void CattleListPage::selectionEdited()
{
    // To be called after any change made straight to the model's ids. It tells the model, then the
    // views, then the buttons; leaving it out would keep the old highlight and counts on screen.
    m_model->selectionChanged();
    syncViewSelection();
    renderSelection();
}

void CattleListPage::toggleAllShown()
{
    // While rows are still arriving, "all" would mean just those read so far.
    if (m_loading) {
        renderSelection(); // the box shows the selection as it stands
        return;
    }
    IdSelection &ids = m_model->selection();
    // Decided once before the loop, as the answer changes while ids are added and removed. Only
    // shown rows are touched: with three shown animals selected and two more hidden by a filter,
    // toggling leaves the two selected.
    const bool all = m_model->allShownSelected();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (all)
            ids.remove(m_model->idAt(row));
        else
            ids.add(m_model->idAt(row));
    }
    selectionEdited();
}

void CattleListPage::openRecord(const QString &id)
{
    // The animal opened becomes the list's current row: back on the list,
    // the arrow keys go on from it (an animal opened by its link was never
    // made current by the click).
    if (const int row = m_model->rowOfId(id); row >= 0) {
        const QModelIndex current = m_viewSelection->currentIndex();
        // NoUpdate moves the current row without touching the selection, which is set through the
        // ids just below. The column is kept so that the keyboard goes on in the same one.
        m_viewSelection->setCurrentIndex(m_model->index(row, current.isValid() ? current.column() : 0),
                                         QItemSelectionModel::NoUpdate);
    }
    m_model->selection().clear();
    m_model->selection().add(id);
    // The single selection must be in place before the tab changes, because renderRecord sends the
    // user back to the list unless exactly one animal is selected.
    selectionEdited();
    setTab(RecordTab);
}

void CattleListPage::setTab(int tab)
{
    // Any number other than RecordTab leads to the list.
    const int next = tab == RecordTab ? RecordTab : ListTab;
    // The keyboard goes with the tab. A tab hidden while it holds the focus
    // hands it on to whatever comes next in the window (the shell's
    // navigation), and the list's scroll area then brings the list it held
    // to the middle of the page: the place the user left would be lost. So
    // the focus is let go before the tab changes and given to the tab shown:
    // the record's way back, or, on return, what held it in the list.
    QWidget *focused = QApplication::focusWidget();
    // The focus is handled only when the tab really changes and the focused widget lies in the tab
    // being left. Focus elsewhere in the window, such as in the shell, is not taken away.
    const bool held = next != m_tab && focused && m_tabs->currentWidget()->isAncestorOf(focused);
    if (held) {
        if (m_tab == ListTab)
            m_listFocus = focused;
        focused->clearFocus();
    }
    m_tab = next;
    m_tabs->setCurrentIndex(m_tab);
    if (held) {
        QWidget *target = m_tab == RecordTab ? static_cast<QWidget *>(m_recordBackButton) : m_listFocus.data();
        // The widget remembered from the list may be gone, hidden or turned off by now. The list
        // in use takes its place, and if that is not visible either, as on the empty or error
        // page, the search field does.
        if (m_tab == ListTab && !(target && target->isVisible() && target->isEnabled())) {
            QWidget *list = m_compact ? static_cast<QWidget *>(m_cards) : static_cast<QWidget *>(m_table);
            target = list->isVisible() ? list : static_cast<QWidget *>(m_search);
        }
        if (target && target->isVisible())
            target->setFocus(Qt::OtherFocusReason);
    }
    renderSelection();
}

QList<db::CattleRow> CattleListPage::selectedLiveRows() const
{
    // Goes through all live rows, not just the shown ones, so selected animals hidden by a filter
    // are included. The result follows the order of the herd and not of the selection, and an id
    // no longer in the herd yields nothing.
    const IdSelection &ids = m_model->selection();
    QList<db::CattleRow> rows;
    for (const db::CattleRow &row : m_liveRows) {
        if (ids.contains(row.id))
            rows.append(row);
    }
    return rows;
}

// --- actions ---------------------------------------------------------------------

namespace {

// What a sync of the herd page tells the user once it is over.
struct HerdSyncNotice
{
    QString text;
    std::chrono::milliseconds duration;
};

// The sync of one farm, or of every farm when there is none.
QCoro::Task<HerdSyncNotice> runHerdSync(std::shared_ptr<sync::SyncRepository> repository,
                                        std::optional<QString> farm, bool full)
{
    // The arguments are taken by value, so the coroutine holds its own copies while it waits and
    // does not depend on the page, which may be closed meanwhile.
    if (farm) {
        const QString farmId = *farm;
        const sync::FullSyncResult result = co_await repository->syncFarm(farmId, full);
        co_return HerdSyncNotice{CattleListPage::syncResultText(result), CattleListPage::syncResultDuration(result)};
    }
    const sync::AllFarmsSyncResult result = co_await repository->syncAll(full);
    co_return HerdSyncNotice{CattleListPage::syncResultText(result), CattleListPage::syncResultDuration(result)};
}

} // namespace

QCoro::Task<> CattleListPage::sync(bool full)
{
    // One sync at a time in the whole application: a press while any runs
    // (this page's or the shell's) does nothing.
    if (m_syncing || sync::SyncRepository::isRunning())
        co_return;
    // Set before the first wait, so a second press finds it already true.
    m_syncing = true;
    renderHeader();
    QPointer<CattleListPage> self(this);
    // The local pointer keeps the repository alive for the length of the sync even if the page
    // goes away.
    const std::shared_ptr<sync::SyncRepository> repository = m_services.syncRepository();
    const std::optional<QString> farm = m_filter.farmId && !m_filter.farmId->isEmpty() ? m_filter.farmId
                                                                                        : std::nullopt;
    const Attempt<HerdSyncNotice> synced = co_await attempt(runHerdSync(repository, farm, full));
    // The page can be destroyed during the wait. Members are touched only after this check, a rule
    // the other coroutines here follow too.
    if (!self)
        co_return;
    std::optional<QString> failure = synced.failure;
    // The lists are read again only after a sync that worked, and a failure of that reading is
    // reported instead of the sync's result. Past both checks the notice is known to hold a value.
    if (!failure && !loadMeta())
        failure = m_metaError;
    if (failure)
        showSnack(*failure, SnackBar::kDefaultDuration);
    else
        showSnack(synced.value->text, synced.value->duration);
    m_syncing = false;
    renderHeader();
    Q_EMIT syncFinished();
}

QCoro::Task<> CattleListPage::bulkEditSelected()
{
    QPointer<CattleListPage> self(this);
    // The rows are copied before the dialog opens, so it works on the animals as they were then,
    // whatever the live query delivers meanwhile.
    const QList<db::CattleRow> animals = selectedLiveRows();
    if (m_loading || m_model->selection().isEmpty() || animals.isEmpty()) {
        Q_EMIT actionFinished();
        co_return;
    }
    const Attempt<std::optional<QString>> edited =
        co_await attempt(showBulkEditDialog(this, m_services, m_farms, m_paddocks, animals));
    if (!self)
        co_return;
    // Flattens the two layers of optional. No answer leaves the selection alone; an empty answer
    // clears it silently; a text clears it and is shown for five seconds.
    const std::optional<QString> answer = edited.value.value_or(std::nullopt);
    if (edited.failure) {
        showSnack(*edited.failure);
    } else if (answer) {
        m_model->selection().clear();
        selectionEdited();
        if (!answer->isEmpty())
            showSnack(*answer, 5s);
    }
    Q_EMIT actionFinished();
}

QCoro::Task<> CattleListPage::moveSelected()
{
    QPointer<CattleListPage> self(this);
    const QStringList ids = selection();
    if (m_loading || ids.isEmpty()) {
        Q_EMIT actionFinished();
        co_return;
    }
    // Collects the different farms of the selected animals. More than one stops the move; exactly
    // one is used; none, when no selected animal is in the herd any more, falls back to the farm
    // of the filter.
    QSet<QString> farms;
    for (const db::CattleRow &row : selectedLiveRows())
        farms.insert(row.farmId);
    if (farms.size() > 1) {
        showSnack(QStringLiteral("Selecione animais da mesma fazenda para mover em lote."), 4s);
        Q_EMIT actionFinished();
        co_return;
    }
    const QString farm = farms.size() == 1 ? *farms.begin() : m_filter.farmId.value_or(QString());
    if (farm.isEmpty()) {
        showSnack(QStringLiteral("Não foi possível determinar a fazenda."), 4s);
        Q_EMIT actionFinished();
        co_return;
    }
    const Attempt<bool> moved = co_await attempt(showMoveCattleSheet(this, m_services, ids, farm));
    if (!self)
        co_return;
    if (moved.failure) {
        showSnack(*moved.failure);
    } else if (moved.value.value_or(false)) {
        // Cleared only when the sheet reports a move. After a failure, or when the sheet is closed
        // without moving, the animals stay selected.
        m_model->selection().clear();
        selectionEdited();
    }
    Q_EMIT actionFinished();
}

QCoro::Task<> CattleListPage::excludeSelected()
{
    QPointer<CattleListPage> self(this);
    const QStringList ids = selection();
    if (m_loading || ids.isEmpty()) {
        Q_EMIT actionFinished();
        co_return;
    }

    // The dialog is a child of the page and goes with it if the page is destroyed while it is
    // open. The guarded pointer then turns null and the clean-up below is skipped.
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("excludeDialog"));
    dialog->setWindowTitle(QStringLiteral("Excluir selecionados?"));
    QLabel *title = makeTitleLabel(QStringLiteral("Excluir selecionados?"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    title->setFont(titleFont);
    QLabel *content = listLabel("excludeText", 14);
    content->setText(QStringLiteral("Marca %1 animal(is) como excluído(s) localmente e enfileira sync.").arg(ids.size()));
    QPushButton *cancel = button("cancelExcludeButton", QStringLiteral("Cancelar"), "text");
    QPushButton *confirm = button("confirmExcludeButton", QStringLiteral("Excluir"), "dangerFilled");
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(title);
    column->addWidget(content);
    column->addLayout(buttons);
    dialog->setMinimumWidth(360);
    QDialog *opened = dialog;
    const int answer = co_await openDialog(opened);
    if (dialog)
        dialog->deleteLater();
    if (!self)
        co_return;
    if (answer != QDialog::Accepted) {
        Q_EMIT actionFinished();
        co_return;
    }

    // One animal after the other, in the order they were selected; a
    // selected animal no longer in the list is passed over.
    QHash<QString, qsizetype> first;
    // A copy taken once, because the page may receive new rows between two exclusions and the
    // positions collected below would no longer match m_liveRows.
    const db::RowSequence<db::CattleRow> live = m_liveRows;
    // An index from id to position, so that each selected animal is found without a search through
    // the herd. Should an id appear twice, at 3 and at 7, the value already stored wins and 3 is
    // kept.
    for (qsizetype i = 0; i < live.size(); ++i)
        first.insert(live.at(i).id, first.value(live.at(i).id, i));
    const std::shared_ptr<cattle::CattleRepository> repository = m_services.cattleRepository();
    std::optional<QString> failure;
    for (const QString &id : ids) {
        const auto found = first.constFind(id);
        if (found == first.constEnd())
            continue;
        const db::CattleRow animal = live.at(*found);
        // The first failure ends the loop. The loop uses only local copies, so it carries on even
        // if the page is closed halfway; the check for the page comes after it.
        failure = co_await failureOf(repository->excludeLocal(animal));
        if (failure)
            break;
    }
    if (!self)
        co_return;
    if (failure) {
        // What was excluded stays excluded; the selection stays for another try.
        showSnack(QStringLiteral("Não foi possível excluir todos os selecionados: ") + *failure);
        Q_EMIT actionFinished();
        co_return;
    }
    m_model->selection().clear();
    selectionEdited();
    showSnack(QStringLiteral("Excluídos offline — sincronize para enviar."), 4s);
    Q_EMIT actionFinished();
}

void CattleListPage::editSelected()
{
    const QStringList ids = selection();
    // The form takes one animal, so any other count is ignored, just as the button is turned off
    // for it.
    if (m_loading || ids.size() != 1)
        return;
    // Only an animal the filters show can be edited.
    const int row = m_model->rowOfId(ids.first());
    if (row < 0)
        return;
    openForm(m_model->animal(row));
}

void CattleListPage::showRecordOf(const std::optional<QString> &id)
{
    // renderSelection runs on every new delivery of rows. Keeping the record of the same animal
    // avoids building it again each time and losing what the user has open in it.
    if (m_record && id && m_record->cattleId() == *id)
        return;
    if (m_record) {
        // Deleted on a later turn of the event loop, since the call may come from a signal of the
        // record itself.
        m_record->deleteLater();
        m_record = nullptr;
    }
    if (!id || !m_actions.makeRecord)
        return;
    m_record = m_actions.makeRecord(*id);
    if (!m_record)
        return;
    m_recordHost->addWidget(m_record);
    connect(m_record, &CattleDetailPage::editRequested, this, [this](const db::CattleRow &animal) {
        openForm(animal);
    });
}

void CattleListPage::openForm(const std::optional<db::CattleRow> &existing)
{
    if (!m_actions.openForm)
        return;
    // The existing animal's farm, else the chosen farm, else none. Saved
    // changes reach the list through its live query.
    const std::optional<QString> farm = existing ? std::optional<QString>(existing->farmId) : m_filter.farmId;
    // The form can be closed after the page is gone, so its callback holds a guarded pointer and
    // also checks that a record is still shown.
    QPointer<CattleListPage> self(this);
    m_actions.openForm(farm, existing, [self](bool saved) {
        // The record shown reads the saved animal again.
        if (self && saved && self->m_record)
            self->m_record->reload();
    });
}

void CattleListPage::logout()
{
    if (m_actions.logout)
        m_actions.logout();
}

SnackBar *CattleListPage::snackBar()
{
    return SnackBar::orOwn(this);
}

void CattleListPage::showSnack(const QString &text, std::chrono::milliseconds duration)
{
    snackBar()->showMessage(text, duration);
}

// --- texts ------------------------------------------------------------------------

QString CattleListPage::countLine(int shown)
{
    // For 42 shown rows the line starts "42 animal(is) listado(s)". It counts the shown rows, not
    // the whole herd.
    return QString::number(shown) + QStringLiteral(" animal(is) listado(s) — selecione um ou mais para ações");
}

QString CattleListPage::statusLine(const std::optional<QDateTime> &lastSyncAt, qint64 pending)
{
    // Only the parts that apply are joined. With no sync time and three changes waiting, the line
    // is "3 pendente(s)"; with neither it is empty and renderHeader hides it.
    QStringList parts;
    if (lastSyncAt && lastSyncAt->isValid())
        parts << QStringLiteral("Último sync: ") + lastSyncAt->toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    if (pending > 0)
        parts << QString::number(pending) + QStringLiteral(" pendente(s)");
    return parts.join(QStringLiteral(" · "));
}

QString CattleListPage::syncResultText(const sync::FullSyncResult &result)
{
    // Failures, conflicts and the first error are added only when there are any. With 5 sent, 1
    // failed, 12 fetched and 340 active, the text is "Push: 5 ok, 1 falha(s) · Pull: 12 · 340
    // ativos".
    QString text = QStringLiteral("Push: ") + QString::number(result.push.pushed) + QStringLiteral(" ok");
    if (result.push.failed > 0)
        text += QStringLiteral(", ") + QString::number(result.push.failed) + QStringLiteral(" falha(s)");
    text += QStringLiteral(" · Pull: ") + QString::number(result.pull.pulled) + QStringLiteral(" · ")
            + QString::number(result.pull.active) + QStringLiteral(" ativos");
    if (result.pull.conflicts > 0)
        text += QStringLiteral(" · ") + QString::number(result.pull.conflicts) + QStringLiteral(" conflito(s)");
    if (!result.push.errors.isEmpty())
        text += QStringLiteral(" · ") + result.push.errors.first();
    return text;
}

std::chrono::milliseconds CattleListPage::syncResultDuration(const sync::FullSyncResult &result)
{
    // A notice with failures is longer and matters more, so it stays twice as long.
    return result.push.failed > 0 ? 8s : 4s;
}

QString CattleListPage::syncResultText(const sync::AllFarmsSyncResult &result)
{
    // The herd list leaves the conflicts out.
    return sync::allFarmsSyncText(result, false);
}

std::chrono::milliseconds CattleListPage::syncResultDuration(const sync::AllFarmsSyncResult &result)
{
    // Errors of whole farms lengthen the notice too, even if no single change failed to be sent.
    return result.push.failed > 0 || !result.errors.isEmpty() ? 8s : 4s;
}

// --- rendering ----------------------------------------------------------------------

void CattleListPage::render()
{
    renderLayout();
    renderHeader();
    renderFarms();
    renderList();
    renderSelection();
    setPanelOpen(m_panelOpen);
}

void CattleListPage::renderLayout()
{
    const QWidget *frame = window();
    // Judged by the window and not by the page. The page's own width stands in only if there is no
    // window to ask.
    const bool compact = LayoutBreakpoints::isCompact(frame ? frame->width() : width());
    const bool changed = compact != m_compact;
    m_compact = compact;
    // The import is offered in one place at a time: as a header button when wide, inside the menu
    // when compact.
    m_importButton->setVisible(!compact);
    m_importAction->setVisible(compact);
    m_search->setPlaceholderText(compact ? QStringLiteral("Buscar UID, brinco, nome…")
                                         : QStringLiteral("Buscar UID, brinco, nome, marca…"));
    const int inset = compact ? kCompactInset : kWideInset;
    for (QWidget *tab : {m_listContent, m_tabs->widget(RecordTab)}) {
        QMargins margins = tab->layout()->contentsMargins();
        margins.setLeft(inset);
        margins.setRight(inset);
        tab->layout()->setContentsMargins(margins);
    }
    // The cards and the table are as tall as their rows, and each counts
    // only where it is shown.
    QSizePolicy cardsPolicy = m_cardsPage->sizePolicy();
    // A stacked widget takes its size from all its pages. The Ignored policy removes the unused
    // view from that sum, which would otherwise leave empty space under the shorter one.
    cardsPolicy.setVerticalPolicy(compact ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    m_cardsPage->setSizePolicy(cardsPolicy);
    QSizePolicy tablePolicy = m_table->sizePolicy();
    tablePolicy.setVerticalPolicy(compact ? QSizePolicy::Ignored : QSizePolicy::Preferred);
    m_table->setSizePolicy(tablePolicy);
    // The second condition makes the first call place the fields even when the width matches the
    // starting value of m_compact. The list is rendered again because the mode decides between
    // table and cards.
    if (changed || !m_filterFieldsPlaced) {
        placeFilterFields();
        renderList();
    }
}

void CattleListPage::placeFilterFields()
{
    m_filterFieldsPlaced = true;
    auto *fields = static_cast<QVBoxLayout *>(m_filterFields->layout());
    auto *flow = static_cast<FlowLayout *>(m_filterRow->layout());
    // Deletes the layout items only; the widgets live on and are added again below. All are taken
    // out so that the search and the farm can come before the buttons.
    while (QLayoutItem *item = flow->takeAt(0))
        delete item;
    fields->removeWidget(m_search);
    fields->removeWidget(m_farmSelector);
    if (m_compact) {
        // Each a whole line.
        for (QWidget *field : {static_cast<QWidget *>(m_search), static_cast<QWidget *>(m_farmSelector)}) {
            // Undoes the fixed width of the wide layout, which sets the minimum and the maximum
            // together.
            field->setMinimumWidth(0);
            field->setMaximumWidth(QWIDGETSIZE_MAX);
            fields->addWidget(field);
        }
    } else {
        m_search->setFixedWidth(kSearchWidth);
        m_farmSelector->setFixedWidth(kFarmSelectorWidth);
        flow->addWidget(m_search);
        flow->addWidget(m_farmSelector);
    }
    for (QWidget *button : m_filterButtons)
        flow->addWidget(button);
    // The column holds nothing when the window is wide; left visible, it would still cost the card
    // a line of spacing.
    m_filterFields->setVisible(m_compact);
}

void CattleListPage::renderHeader()
{
    // The model's row count is read here, so refilter has to replace the rows before it calls this
    // method.
    m_countLine->setText(m_loading ? kLoadingText : countLine(m_model->rowCount()));
    const QString status = statusLine(m_lastSyncAt, m_pendingCount);
    m_statusLine->setText(status);
    m_statusLine->setVisible(!status.isEmpty());
    setRole(m_statusLine, m_pendingCount > 0 ? "warning" : "muted");

    m_pendingBanner->setVisible(m_pendingCount > 0);
    m_pendingText->setText(QString::number(m_pendingCount) + QStringLiteral(" alteração(ões) aguardando sync"));
    // While a sync runs, all three ways to start one are off, in the banner and in the menu.
    m_sendButton->setEnabled(!m_syncing);
    m_syncAction->setText(m_syncing ? QStringLiteral("Sincronizando…") : QStringLiteral("Sincronizar"));
    m_syncAction->setEnabled(!m_syncing);
    m_fullSyncAction->setEnabled(!m_syncing);

    const int active = m_filter.activeFilterCount();
    m_filtersButton->setText(active > 0 ? QStringLiteral("Filtros (%1)").arg(active) : QStringLiteral("Filtros"));

    showLine(m_metaErrorText, m_metaError);
    m_metaErrorBar->setVisible(m_metaError.has_value());
}

void CattleListPage::renderList()
{
    // The order of the checks decides what wins: an error over everything, then the wait for the
    // first delivery, then the rows, and last the empty text.
    if (m_liveError) {
        m_errorText->setText(QStringLiteral("Não foi possível ler o rebanho deste aparelho.\n") + *m_liveError);
        m_listStack->setCurrentIndex(ErrorPage);
        return;
    }
    if (!m_delivered) {
        m_listStack->setCurrentIndex(SpinnerPage);
        return;
    }
    if (m_model->rowCount() > 0) {
        m_listStack->setCurrentIndex(m_compact ? CardsPage : TablePage);
        return;
    }
    // A herd that is empty because of the filters gets another text than one without animals,
    // where the user is invited to add the first.
    const bool filtered = !m_filter.search.isEmpty() || m_filter.activeFilterCount() > 0;
    m_emptyText->setText(filtered ? QStringLiteral("Nenhum animal com estes filtros.")
                                  : QStringLiteral("Nenhum bovino encontrado. Adicione o primeiro."));
    m_listStack->setCurrentIndex(EmptyPage);
}

void CattleListPage::renderSelection()
{
    const qsizetype count = m_model->selection().size();
    // While there are rows to choose from the bar keeps its place, idle
    // (its actions off) when nothing is selected: the rows under the
    // pointer never move as the selection comes and goes.
    const bool rows = m_delivered && m_model->rowCount() > 0;
    const bool idle = count == 0;
    // A button of the bar turned off hands the keyboard to the list, rather
    // than to whatever follows, which the page would scroll to.
    if (idle && m_selectionBar->isAncestorOf(QApplication::focusWidget())) {
        QWidget *list = m_compact ? static_cast<QWidget *>(m_cards) : static_cast<QWidget *>(m_table);
        list->setFocus(Qt::OtherFocusReason);
    }
    m_selectionBar->setVisible(!idle || rows);
    // Restyled only when the idle state flips, as polishing on every change of the count would be
    // wasted work.
    if (m_selectionBar->property("idle").toBool() != idle) {
        m_selectionBar->setProperty("idle", idle);
        for (QWidget *restyled : {static_cast<QWidget *>(m_selectionBar), static_cast<QWidget *>(m_selectionCount)}) {
            restyled->style()->unpolish(restyled);
            restyled->style()->polish(restyled);
        }
    }
    // Every action keeps its place whatever the count: those of one animal
    // are turned off for more.
    for (QPushButton *action : std::as_const(m_selectionActions)) {
        const bool oneOnly = action == m_viewRecordButton || action == m_editButton;
        // With three animals selected and the herd fully read, viewing and editing are off and the
        // rest are on. With one selected while rows are still arriving, only viewing the record
        // and clearing the selection are on.
        action->setEnabled(!idle && (!m_loading || !m_wholeListActions.contains(action)) && (!oneOnly || count == 1));
    }
    m_selectionCount->setText(QString::number(count) + QStringLiteral(" animal(is) selecionado(s)"));

    const bool all = m_model->allShownSelected();
    m_selectAllShown->setChecked(all);
    m_selectAllShown->setEnabled(!m_loading);
    m_selectAllShown->setText(all ? QStringLiteral("Desmarcar todos") : QStringLiteral("Selecionar todos"));
    m_table->horizontalHeader()->viewport()->update();

    m_listTabButton->setChecked(m_tab == ListTab);
    m_recordTabButton->setChecked(m_tab == RecordTab);
    m_recordTabButton->setEnabled(count == 1);
    // The record is made only while its tab is in front, so selecting rows in the list does not
    // build a record for each one.
    if (m_tab == RecordTab)
        renderRecord();
}

void CattleListPage::renderRecord()
{
    const QStringList ids = selection();
    const bool one = ids.size() == 1;
    std::optional<db::CattleRow> animal;
    if (one) {
        for (const db::CattleRow &row : m_liveRows) {
            if (row.id == ids.first()) {
                animal = row;
                break;
            }
        }
    }
    m_recordEmpty->parentWidget()->setVisible(!one);
    m_recordStretch->setVisible(!one);
    if (one) {
        showRecordOf(ids.first());
        return;
    }
    showRecordOf(std::nullopt);
    // Several renders can pass here before the timer fires; the flag keeps it to a single return.
    if (m_returnScheduled)
        return;
    // Back to the list once this frame is shown, unless one animal is
    // selected again meanwhile.
    m_returnScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_returnScheduled = false;
        if (m_tab == RecordTab && m_model->selection().size() != 1)
            setTab(ListTab);
    });
}

void CattleListPage::renderFarms()
{
    const QSignalBlocker quiet(m_farmSelector);
    // The box has one entry more than there are farms, the one for all farms, so farm i sits at
    // entry i + 1. It is rebuilt only if a name, an id or the count differs.
    const bool same = m_farmSelector->count() == m_farms.size() + 1;
    bool matches = same;
    for (int i = 0; matches && i < m_farms.size(); ++i)
        matches = m_farmSelector->itemData(i + 1).toString() == m_farms.at(i).id
                  && m_farmSelector->itemText(i + 1) == m_farms.at(i).name;
    if (!matches) {
        m_farmSelector->clear();
        m_farmSelector->addItem(QStringLiteral("Todas as fazendas"));
        for (const db::FarmRow &farm : m_farms)
            m_farmSelector->addItem(farm.name, farm.id);
    }
    int shown = 0;
    // findData gives -1 for a farm that is not in the list, which the maximum turns into entry 0.
    // The filter itself is not changed by that.
    if (m_filter.farmId)
        shown = std::max(0, m_farmSelector->findData(*m_filter.farmId));
    m_farmSelector->setCurrentIndex(shown);
}

void CattleListPage::renderPanel()
{
    // A closed panel is not kept up to date; setPanelOpen renders it on opening. The lot options
    // come from all live rows and not from the filtered ones, so choosing one lot does not remove
    // the others.
    if (!m_panelOpen || !m_panel)
        return;
    m_panel->render(m_filter, m_farms, m_modules, m_paddocks, cattle::CattleListFilter::mapLotOptions(m_liveRows),
                    DomainLabels(appLocalizationsFor(m_services.localePreference().value())));
}

} // namespace bovira
