/*
 * Holds the pages of a signed-in user and decides what fills the window: the loading view, the
 * page for a first farm, or the frame with bars and pages. initialSync() synchronises, reads the
 * local farm list and sets the flags from which render() picks the mode. Slots and coroutines
 * change the fields first and call render() afterwards, so the visible state follows from the
 * fields. Pages other than the dashboard are built when first shown. The coroutines hold a
 * QPointer to the shell and check it after waiting, since the shell may be gone by then.
 */
#include "ui/farm_shell.h"

#include "config/bovira_theme.h"
#include "data/auth/session_service.h"
#include "data/db/app_database.h"
#include "data/platform/layout_breakpoints.h"
#include "data/updates/windows_update_controller.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "ui/brete_home_page.h"
#include "ui/cattle_list_page.h"
#include "ui/create_farm_page.h"
#include "ui/dashboard_page.h"
#include "ui/map_page.h"
#include "ui/finance_home_page.h"
#include "ui/page_routes.h"
#include "ui/reports_page.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/badge.h"
#include "ui/widgets/brand_icon.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/navigation_bar.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/windows_update_banner.h"
#include "util/attempt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace bovira {

namespace {

constexpr int kTopBarHeight = 52;

// Icons of the pages: not selected, selected. The built-in icon font has
// one style, so both states use the same glyph in different colours.
struct PageIcon
{
    const char *plain;
    const char *selected;
};
// Read by page number, so the entries must keep the order of the page enum. A page added without
// an entry here would get null names.
constexpr PageIcon kPageIcons[FarmShell::PageCount] = {
    {"home", "home"}, {"map", "map"}, {"pets", "pets"},
    {"scale", "scale"}, {"description", "description"}, {"payments", "payments"},
};

// One line of text cut with an ellipsis when it does not fit.
class ElidedLine : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Replaces the drawing of QLabel. The cut is worked out at each paint, so it follows the
    // current width while text() keeps the full string.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), int(Qt::AlignVCenter | Qt::AlignLeft), shown);
    }
};

QToolButton *topBarButton(const char *objectName, const QString &icon, int size)
{
    auto *button = new QToolButton;
    button->setObjectName(QLatin1String(objectName));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(size, size));
    button->setIcon(MaterialIcons::themedIcon(icon, ThemeColor::Muted));
    return button;
}

// An index that is not a page gives an empty title.
QString pageTitle(const AppLocalizations &texts, int index)
{
    switch (index) {
    case FarmShell::Dashboard:
        return texts.navDashboard();
    case FarmShell::Map:
        return texts.map();
    case FarmShell::Herd:
        return texts.navHerd();
    case FarmShell::Chute:
        return texts.navChute();
    case FarmShell::Reports:
        return texts.navReports();
    case FarmShell::Finance:
        return texts.navFinance();
    default:
        return {};
    }
}

} // namespace

// The routes get a function instead of a PageStack, so the stack is looked up when it is needed
// and not while the shell is still being made. It yields null once the shell is gone.
FarmShell::FarmShell(ServiceContainer &services, std::function<void()> onLogout, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_onLogout(std::move(onLogout))
    , m_routes(std::make_unique<PageRoutes>(
          services, [shell = QPointer<FarmShell>(this)] { return shell ? PageStack::of(shell) : nullptr; }))
    , m_modes(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("farmShell"));
    // Both views must exist before the calls further down: setPendingCount(), retranslate() and
    // render() use their widgets without checking for null.
    m_loadingView = buildLoadingView();
    m_frame = buildFrame();
    m_modes->addWidget(m_loadingView);
    m_modes->addWidget(m_frame);

    // The signal covers later changes; the present value is applied by hand, with 0 when none is
    // known yet.
    auto *pending = m_services.pendingSyncCount(std::nullopt, this);
    connect(pending, &ServiceContainer::PendingCount::countChanged, this, &FarmShell::setPendingCount);
    setPendingCount(pending->latest().value_or(0));
    connect(&m_services.mapImmersive(), &StateCellBase::changed, this, &FarmShell::render);
    connect(&m_services.localePreference(), &StateCellBase::changed, this, &FarmShell::retranslate);
    connect(&m_services.username(), &OneShotValueBase::changed, this, [this] { readUsername(); });

    // Set before retranslate(), which takes the font size of the user name from it and ends in
    // render(). resizeEvent() corrects it when the real width arrives.
    m_compact = LayoutBreakpoints::isCompact(width());
    retranslate();
    readUsername();
    // Once the event loop runs, so whoever made the shell can follow it.
    QTimer::singleShot(0, this, [this] { initialSync(); });
    // An update check once the first frame is up, then every 6 hours while
    // the shell is open; the banner follows the update's state.
    connect(&m_services.windowsUpdate(), &updates::WindowsUpdateController::stateChanged, this, &FarmShell::render);
    QTimer::singleShot(0, this, &FarmShell::checkForUpdate);
    m_updateTimer = new QTimer(this);
    m_updateTimer->setObjectName(QStringLiteral("updateCheckTimer"));
    m_updateTimer->setInterval(kUpdateCheckInterval);
    connect(m_updateTimer, &QTimer::timeout, this, &FarmShell::checkForUpdate);
    m_updateTimer->start();
}

// Defined here because deleting the routes through std::unique_ptr needs the complete PageRoutes
// type.
FarmShell::~FarmShell() = default;

// Creates the text, the error line and the retry button. The texts are filled in by retranslate(),
// and render() decides between spinner and retry.
QWidget *FarmShell::buildLoadingView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("loadingView"));
    m_loadingText = makeCaption();
    m_loadingText->setObjectName(QStringLiteral("loadingText"));
    m_loadingText->setAlignment(Qt::AlignHCenter);
    m_loadingError = makeErrorLabel("farmListError");
    m_loadingError->setAlignment(Qt::AlignHCenter);
    m_retry = new ActionButton(QStringLiteral("filled"));
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->hide();
    // Trying again repeats the whole opening, the sync included, and not just the reading of the
    // farm list.
    connect(m_retry, &QPushButton::clicked, this, [this] { initialSync(); });
    auto *spinner = new Spinner(36);
    // render() finds the spinner by this name and uses the result unchecked, so both places must
    // change together.
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    auto *column = new QVBoxLayout(view);
    column->addStretch();
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(m_loadingText);
    column->addWidget(m_loadingError);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch();
    return view;
}

// Puts the rail to the left of a column with banner, top bar, pages and bottom bar. Both
// navigation bars are always built with the same pages; render() shows at most one of them.
QWidget *FarmShell::buildFrame()
{
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("shellFrame"));

    m_rail = new NavigationBar(NavigationItem::Style::Rail);
    auto *railBrand = new QLabel;
    railBrand->setPixmap(brandPixmap(40, 10));
    railBrand->setContentsMargins(10, 0, 10, 16);
    railBrand->setAlignment(Qt::AlignHCenter);
    m_rail->layout()->addWidget(railBrand);
    m_bottomBar = new NavigationBar(NavigationItem::Style::Bottom);
    for (int index = 0; index < PageCount; ++index) {
        // The add action sits in the rail just before the chute page. The bottom bar gets pages
        // only, because in the compact layout the top bar carries the buttons for add, sync and
        // settings.
        if (index == Chute)
            m_rail->addAction(QStringLiteral("add"), QStringLiteral("add"));
        m_rail->addPage(index, QLatin1String(kPageIcons[index].plain), QLatin1String(kPageIcons[index].selected));
        m_bottomBar->addPage(index, QLatin1String(kPageIcons[index].plain), QLatin1String(kPageIcons[index].selected));
    }
    m_rail->addAction(QStringLiteral("sync"), QStringLiteral("sync"));
    m_rail->addAction(QStringLiteral("settings"), QStringLiteral("settings"));
    m_rail->addStretch();
    for (NavigationBar *bar : {m_rail, m_bottomBar}) {
        connect(bar, &NavigationBar::pageChosen, this, &FarmShell::go);
        // The keys must match those given to addAction() above; an unknown key is ignored.
        connect(bar, &NavigationBar::actionTriggered, this, [this](const QString &key) {
            if (key == QLatin1StringView("sync"))
                sync();
            else if (key == QLatin1StringView("add"))
                openAdd();
            else if (key == QLatin1StringView("settings"))
                openSettings();
        });
    }

    m_topBar = buildTopBar();
    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("pages"));
    DashboardPage::Actions actions;
    // These callbacks capture the shell itself, which is fine because the dashboard is a child of
    // the shell and does not outlive it.
    actions.openHerd = [this] { go(Herd); };
    actions.openMap = [this] { go(Map); };
    actions.openChute = [this] { go(Chute); };
    actions.addAnimal = [this] { openAdd(); };
    actions.openFinance = [this] { go(Finance); };
    m_dashboard = new DashboardPage(m_services, actions);
    connect(m_dashboard, &DashboardPage::snackBarRequested, this, &FarmShell::showSnack);
    // The position in the stack is the page number. The dashboard goes in first and the
    // placeholders follow in order, and page() relies on this.
    m_pages->addWidget(m_dashboard);
    // The other pages are built when they are first shown: signing in then
    // builds the dashboard alone. Until then an empty widget holds the slot.
    for (int index = Dashboard + 1; index < PageCount; ++index)
        m_pages->addWidget(new QWidget);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_updateBanner = new WindowsUpdateBanner(m_services);
    connect(m_updateBanner, &WindowsUpdateBanner::messageRequested, this,
            [this](const QString &text) { showSnack(text, SnackBar::kDefaultDuration); });
    // When the banner gives up the keyboard focus, the page in front receives it.
    connect(m_updateBanner, &WindowsUpdateBanner::focusReleased, this, [this] {
        if (QWidget *page = m_pages->currentWidget())
            page->setFocus(Qt::OtherFocusReason);
    });
    column->addWidget(m_updateBanner);
    column->addWidget(m_topBar);
    // Only the pages stretch, so they take the height that the banner and the bars leave over.
    column->addWidget(m_pages, 1);
    column->addWidget(m_bottomBar);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_rail);
    row->addLayout(column, 1);
    return frame;
}

// The brand, sync, add and settings widgets are for the compact layout and are hidden by render()
// when the rail is shown. The user name and the sign-out button stay in both layouts.
QWidget *FarmShell::buildTopBar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(kTopBarHeight);
    bar->setProperty("role", QStringLiteral("appBar"));

    // Icon and name share one widget, so render() can hide them together.
    m_brand = new QWidget;
    auto *brandRow = new QHBoxLayout(m_brand);
    brandRow->setContentsMargins(0, 0, 8, 0);
    brandRow->setSpacing(8);
    auto *icon = new QLabel;
    icon->setPixmap(brandPixmap(28, 8));
    auto *name = new QLabel(QStringLiteral("Bovira"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    brandRow->addWidget(icon);
    brandRow->addWidget(name);

    m_syncError = new ElidedLine;
    m_syncError->setObjectName(QStringLiteral("openingSyncError"));
    m_syncError->setTextFormat(Qt::PlainText);
    m_syncError->setProperty("role", QStringLiteral("warning"));
    QFont small = m_syncError->font();
    small.setPixelSize(12);
    m_syncError->setFont(small);
    // With the width ignored, a long error cannot push the window wider; the line takes what is
    // left in the row and cuts its text.
    m_syncError->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_syncButton = topBarButton("syncButton", QStringLiteral("sync"), 22);
    m_syncBadge = new Badge(m_syncButton);
    // The badge is a child of the button but in no layout, so its position is set by hand, and
    // setPendingCount() has to adjust its size.
    m_syncBadge->move(18, 0);
    m_addButton = topBarButton("addButton", QStringLiteral("add"), 22);
    m_settingsButton = topBarButton("settingsButton", QStringLiteral("settings"), 22);
    m_username = new QLabel;
    m_username->setObjectName(QStringLiteral("username"));
    // A name that contains markup characters is shown as written instead of being read as rich
    // text.
    m_username->setTextFormat(Qt::PlainText);
    m_logoutButton = topBarButton("logoutButton", QStringLiteral("logout"), 20);
    connect(m_syncButton, &QToolButton::clicked, this, [this] { sync(); });
    connect(m_addButton, &QToolButton::clicked, this, &FarmShell::openAdd);
    connect(m_settingsButton, &QToolButton::clicked, this, &FarmShell::openSettings);
    connect(m_logoutButton, &QToolButton::clicked, this, [this] { logout(); });

    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(4);
    row->addWidget(m_brand);
    row->addWidget(m_syncError, 1);
    row->addWidget(m_syncButton);
    row->addWidget(m_addButton);
    row->addWidget(m_settingsButton);
    row->addWidget(m_username);
    row->addWidget(m_logoutButton);
    return bar;
}

// Gives the page for an index and, on first use, swaps the placeholder for the real page. An index
// out of range gives null.
QWidget *FarmShell::page(int index)
{
    if (index < 0 || index >= PageCount)
        return nullptr;
    if (!m_built[index]) {
        QWidget *built = buildPage(index);
        // Taken before the insertion, because afterwards widget(index) is the new page. For index
        // 2, the new page enters at 2 and the placeholder moves to 3; removing it brings the later
        // pages back to their own numbers.
        QWidget *slot = m_pages->widget(index);
        m_pages->insertWidget(index, built);
        m_pages->removeWidget(slot);
        // removeWidget() only takes the widget out of the stack and does not delete it.
        delete slot;
        m_built[index] = true;
    }
    return m_pages->widget(index);
}

// Called by page() alone, which puts the result into the stack and so gives it a parent. The pages
// get their navigation from the shared routes.
QWidget *FarmShell::buildPage(int index)
{
    switch (index) {
    case Map:
        return new MapPage(m_services, m_routes->map());
    case Herd:
        // The herd list signs out as the shell does. Made in its place, so
        // that its widgets are polished once.
        return new CattleListPage(m_services, m_routes->herd([this] { logout(); }), m_pages);
    case Chute:
        return new BreteHomePage(m_services, m_routes->chute());
    case Reports:
        return new ReportsPage(m_services, m_routes->reports());
    case Finance:
        return new FinanceHomePage(m_services, m_routes->finance());
    default:
        return m_dashboard;
    }
}

// Records the page and lets render() show it. The signal is also sent when the page was already in
// front.
void FarmShell::go(int index)
{
    if (index < 0 || index >= PageCount)
        return;
    // Immersive mode hides the bars, so it ends when another page is chosen. Going from the map to
    // the herd brings the bars back; choosing the map again leaves the mode as it is.
    if (index != m_pageIndex && m_services.mapImmersive().value())
        m_services.mapImmersive().set(false);
    m_pageIndex = index;
    render();
    Q_EMIT pageChanged(index);
}

// Runs at the start, on retry and after a first farm was created. A failed sync does not stop it:
// the error is kept for the top bar and the farms already stored locally are shown. Only an
// unreadable farm list holds the shell in the loading view.
QCoro::Task<> FarmShell::initialSync()
{
    // The old errors are dropped before render(), so a retry shows the spinner again instead of
    // the previous message.
    m_loading = true;
    m_openingSyncError.reset();
    m_farmListError.reset();
    render();

    QPointer<FarmShell> self(this);
    // The coroutine keeps its own share of the repository, so it stays alive for the whole wait
    // even if the shell goes away.
    const std::shared_ptr<sync::SyncRepository> syncing = m_services.syncRepository();
    const Attempt<sync::AllFarmsSyncResult> synced = co_await attempt(syncing->syncAll(false));
    // No member may be touched before this check, as the shell may have been destroyed during the
    // wait.
    if (!self)
        co_return;
    m_openingSyncError = synced.failure;
    QList<db::FarmRow> farms;
    try {
        farms = m_services.database()->listFarms();
    } catch (const std::exception &error) {
        m_farmListError = errorText(error);
    }
    if (m_farmListError) {
        // The loading view keeps the error and a way to try again.
        render();
        Q_EMIT initialSyncFinished();
        co_return;
    }
    // The local list decides, not the sync result: with no farm in it, render() shows the page for
    // creating one.
    m_noFarm = farms.isEmpty();
    m_loading = false;
    render();
    // The dashboard was filled when it was built, before the sync, so its counts are read again
    // here.
    if (!m_noFarm)
        m_dashboard->refresh();
    Q_EMIT initialSyncFinished();
}

// The sync started by the user. In contrast to initialSync(), the pages stay usable and the
// outcome is told in a snack bar.
QCoro::Task<> FarmShell::sync()
{
    // A second press during a running sync is dropped, not queued.
    if (m_syncing)
        co_return;
    m_syncing = true;
    showSnack(QStringLiteral("Sincronizando todas as fazendas…"), std::chrono::seconds(1));
    QPointer<FarmShell> self(this);
    const std::shared_ptr<sync::SyncRepository> syncing = m_services.syncRepository();
    const Attempt<sync::AllFarmsSyncResult> result = co_await attempt(syncing->syncAll(false));
    if (!self)
        co_return;
    m_syncing = false;
    if (result.value)
        showSnack(syncResultText(*result.value), syncResultDuration(*result.value));
    else
        showSnack(result.failure.value_or(QString()), std::chrono::seconds(4));
    // Refreshed after a failure as well, since part of the data may have arrived before the error.
    m_dashboard->refresh();
    Q_EMIT syncFinished();
}

QString FarmShell::syncResultText(const sync::AllFarmsSyncResult &result)
{
    return sync::allFarmsSyncText(result, true);
}

// Trouble stays on screen longer: two failed pushes or one listed error give 8 seconds, a sync
// without either gives 4.
std::chrono::milliseconds FarmShell::syncResultDuration(const sync::AllFarmsSyncResult &result)
{
    const bool troubled = result.push.failed > 0 || !result.errors.isEmpty();
    return troubled ? std::chrono::seconds(8) : std::chrono::seconds(4);
}

void FarmShell::openAdd()
{
    // Without a farm there is nothing to add to.
    if (m_noFarm)
        return;
    // A new animal of no farm in particular: the form offers the farms.
    m_routes->openCattleForm(std::nullopt, std::nullopt);
}

void FarmShell::openSettings()
{
    // The routes keep the callback and may run it later, so it holds a QPointer instead of the
    // bare shell.
    QPointer<FarmShell> self(this);
    m_routes->openSettings([self] {
        if (!self)
            return;
        // A farm created there, or a restored database, takes effect now.
        QList<db::FarmRow> farms;
        try {
            farms = self->m_services.database()->listFarms();
        } catch (const std::exception &) {
            // An unreadable list says nothing about the farms, so the present mode is kept.
            return;
        }
        // This can switch the mode either way: a first farm opens the frame, an empty list leads
        // to the page for creating one.
        self->m_noFarm = farms.isEmpty();
        self->render();
        self->m_dashboard->refresh();
    });
}

// Signs out, clears the shared session state, tells how the backup went and then calls the
// callback. What is needed after the wait is copied into locals first, because the shell may no
// longer exist then.
QCoro::Task<> FarmShell::logout()
{
    QPointer<FarmShell> self(this);
    // The notice goes to a snack bar that outlives the shell, when there is one.
    QPointer<SnackBar> lasting(SnackBar::of(parentWidget()));
    // The container outlives the shell: the sign-out finishes for the rest
    // of the application even when the shell has closed in the meantime.
    ServiceContainer &services = m_services;
    // If logout() throws, this stays empty, so neither backup notice appears, but the steps below
    // still run.
    LogoutResult result;
    try {
        result = co_await services.sessionService().logout();
    } catch (const std::exception &) {
        // Signing out goes on whatever the backup did.
    }
    // Placed before the check on the shell, and done through the local reference, so the shared
    // state is cleared even when the shell has closed.
    services.activeFarmId().set(std::nullopt);
    services.username().invalidate();
    services.session().invalidate();
    if (!self)
        co_return;
    if (result.backupPath && lasting)
        lasting->showMessage(QStringLiteral("Sessão encerrada. Backup automático salvo."), std::chrono::seconds(3));
    else if (result.backupFailure && lasting)
        lasting->showMessage(QStringLiteral("Sessão encerrada, mas o backup automático falhou: ") + *result.backupFailure,
                             kBackupFailureNoticeDuration);
    // Comes last, so nothing here uses the shell after the callback has run.
    m_onLogout();
}

// Looked up for each message instead of once, so the search starts from the parent the shell has
// at that moment.
SnackBar *FarmShell::snackBar()
{
    return SnackBar::ofOrOwn(parentWidget(), this, m_ownSnackBar);
}

void FarmShell::checkForUpdate()
{
    // The controller outlives the shell; a failure only hides the banner.
    m_services.windowsUpdate().check(false);
}

void FarmShell::showSnack(const QString &text, std::chrono::milliseconds duration)
{
    snackBar()->showMessage(text, duration);
}

void FarmShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = LayoutBreakpoints::isCompact(width());
    // Acts only when the layout class flips, so dragging the window edge does not update the bars
    // at each step.
    if (compact != m_compact) {
        m_compact = compact;
        render();
        // The name's size follows the layout.
        retranslate();
    }
}

// Shows the number of waiting changes on both sync buttons, the one in the top bar and the one in
// the rail. render() shows just one of them at a time, but both are kept current.
void FarmShell::setPendingCount(qint64 count)
{
    // Compared before the field is overwritten. A hidden dashboard is skipped, because it reads
    // its counts again when it is shown.
    const bool changed = count != m_pendingCount;
    m_pendingCount = count;
    // A change written anywhere may change the dashboard's counts too.
    if (changed && m_dashboard->isVisible())
        m_dashboard->refresh();
    // Capped before it is narrowed to int. With 2500 waiting changes the badge gets 1000, while
    // the tooltip says "Sync (2500)"; with none the tooltip is just "Sync".
    const int shown = int(qMin<qint64>(count, 1000));
    const QString tooltip = count >= 1 ? QStringLiteral("Sync (%1)").arg(count) : QStringLiteral("Sync");
    m_syncButton->setToolTip(tooltip);
    m_syncBadge->setCount(shown);
    m_syncBadge->adjustSize();
    if (NavigationItem *item = m_rail->actionItem(QStringLiteral("sync"))) {
        item->setLabel(tooltip);
        item->setBadgeCount(shown);
    }
}

// Runs once at the start and again when the stored name changes. A failed read, no name and an
// empty name all end in "…".
QCoro::Task<> FarmShell::readUsername()
{
    QPointer<FarmShell> self(this);
    std::optional<QString> name;
    try {
        name = co_await m_services.username().get();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    m_username->setText(name && !name->isEmpty() ? *name : QStringLiteral("…"));
}

// Sets the texts that depend on the language. Needs the items buildFrame() made for every page in
// both bars, which are used without a check.
void FarmShell::retranslate()
{
    const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
    m_loadingText->setText(texts.loading());
    m_retry->setLabel(texts.retry());
    for (int index = 0; index < PageCount; ++index) {
        m_rail->pageItem(index)->setLabel(pageTitle(texts, index));
        m_bottomBar->pageItem(index)->setLabel(pageTitle(texts, index));
    }
    m_rail->actionItem(QStringLiteral("add"))->setLabel(texts.navHerd());
    m_rail->actionItem(QStringLiteral("settings"))->setLabel(texts.settings());
    m_addButton->setToolTip(texts.navHerd());
    m_settingsButton->setToolTip(texts.settings());
    m_logoutButton->setToolTip(texts.signOut());
    QFont font = m_username->font();
    // The reason resizeEvent() calls this method: the name is 13 pixels in the compact layout and
    // 14 otherwise.
    font.setPixelSize(m_compact ? 13 : 14);
    font.setWeight(QFont::Medium);
    m_username->setFont(font);
    // The message about the farm list is put together in render(), so it needs a new pass to
    // change language.
    render();
}

// Applies the fields to the widgets and can be called again at any time. Loading wins over a
// missing farm, and a missing farm wins over the frame, so the order of the checks matters.
void FarmShell::render()
{
    if (m_loading) {
        m_modes->setCurrentWidget(m_loadingView);
        if (m_farmListError) {
            const AppLocalizations &texts = appLocalizationsFor(m_services.localePreference().value());
            showLine(m_loadingError, QString(texts.farmListFailed() + QLatin1Char('\n') + *m_farmListError));
        } else {
            showLine(m_loadingError, QString());
        }
        // Retry and spinner exclude each other: an error offers the button, otherwise the spinner
        // shows that work is going on.
        m_retry->setVisible(m_farmListError.has_value());
        m_loadingView->findChild<Spinner *>(QStringLiteral("loadingSpinner"))->setVisible(!m_farmListError);
        return;
    }
    if (m_noFarm) {
        showCreateFarm();
        return;
    }
    // Reached once there is a farm. deleteLater() is used because the page's own callback starts
    // the sync that leads here, and its code may still be running. Clearing the pointer lets
    // showCreateFarm() build a new page later.
    if (m_createFarm) {
        m_modes->removeWidget(m_createFarm);
        m_createFarm->deleteLater();
        m_createFarm = nullptr;
    }
    m_modes->setCurrentWidget(m_frame);
    // In immersive mode the bars and the banner are hidden. Otherwise exactly one navigation bar
    // shows: the bottom bar when compact, the rail when not.
    const bool immersive = m_services.mapImmersive().value();
    m_topBar->setVisible(!immersive);
    m_updateBanner->setVisible(!immersive && WindowsUpdateBanner::shouldShow(m_services.windowsUpdate().state()));
    m_rail->setVisible(!immersive && !m_compact);
    m_bottomBar->setVisible(!immersive && m_compact);
    for (QWidget *compactOnly : {static_cast<QWidget *>(m_brand), static_cast<QWidget *>(m_syncButton),
                                 static_cast<QWidget *>(m_addButton), static_cast<QWidget *>(m_settingsButton)})
        compactOnly->setVisible(m_compact);
    // The error of the opening sync stays in the top bar until initialSync() runs again; without
    // one the text and the tooltip are empty.
    const QString error = m_openingSyncError.value_or(QString());
    m_syncError->setText(error);
    m_syncError->setToolTip(error);
    // The place where a page is built on first use. go() has already rejected indexes out of
    // range, so page() does not return null for it.
    m_pages->setCurrentWidget(page(m_pageIndex));
    m_rail->setCurrentPage(m_pageIndex);
    m_bottomBar->setCurrentPage(m_pageIndex);
}

// The page is kept between calls, so a render() in the meantime, such as on a change of language,
// does not lose what was typed.
void FarmShell::showCreateFarm()
{
    if (!m_createFarm) {
        m_createFarm = new CreateFarmPage(
            m_services.farmRepository(), false,
            [this] {
                // initialSync() sets this again from the local farm list, so the shell moves on to
                // the frame only if the new farm is found there.
                m_noFarm = false;
                initialSync();
            },
            [this] { logout(); });
        m_modes->addWidget(m_createFarm);
    }
    m_modes->setCurrentWidget(m_createFarm);
}

} // namespace bovira
