#pragma once

#include "data/sync/sync_repository.h"

#include <QCoroTask>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace bovira {

class ActionButton;
class Badge;
class CreateFarmPage;
class DashboardPage;
class NavigationBar;
class PageRoutes;
class ServiceContainer;
class SnackBar;
class WindowsUpdateBanner;

// The frame of a signed-in user: the opening sync, the first-farm page when
// there is no farm, and otherwise the six working pages with their
// navigation (a bottom bar in compact windows, a rail in wide ones), the
// pending-change count on the sync buttons, the manual sync and sign-out.
class FarmShell : public QWidget
{
    Q_OBJECT
public:
    enum Page { Dashboard = 0, Map, Herd, Chute, Reports, Finance, PageCount };
    // How long a sign-out whose automatic backup failed says so.
    static constexpr std::chrono::milliseconds kBackupFailureNoticeDuration{8000};

    FarmShell(ServiceContainer &services, std::function<void()> onLogout, QWidget *parent = nullptr);
    ~FarmShell() override;

    int pageIndex() const { return m_pageIndex; }
    bool isLoading() const { return m_loading; }
    bool hasNoFarm() const { return m_noFarm; }
    std::optional<QString> openingSyncError() const { return m_openingSyncError; }
    bool isCompact() const { return m_compact; }
    bool isSyncing() const { return m_syncing; }
    // The page of that index, built now if it was not shown yet.
    QWidget *page(int index);
    DashboardPage *dashboard() const { return m_dashboard; }

    // Shows the page of that index.
    void go(int index);
    // The opening sync and the farm list.
    QCoro::Task<> initialSync();
    // The manual sync of every farm, with its one-line result. A press while
    // one runs is ignored.
    QCoro::Task<> sync();
    void openSettings();
    QCoro::Task<> logout();

    // The one-line result of a manual sync and how long it stays.
    static QString syncResultText(const sync::AllFarmsSyncResult &result);
    static std::chrono::milliseconds syncResultDuration(const sync::AllFarmsSyncResult &result);

    SnackBar *snackBar();

    // How often the shell checks for an update while it is open.
    static constexpr std::chrono::milliseconds kUpdateCheckInterval{std::chrono::hours(6)};
    WindowsUpdateBanner *updateBanner() const { return m_updateBanner; }

Q_SIGNALS:
    void initialSyncFinished();
    void syncFinished();
    void pageChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildLoadingView();
    QWidget *buildFrame();
    QWidget *buildTopBar();
    QWidget *buildPage(int index);
    void showCreateFarm();
    void openAdd();
    void retranslate();
    void render();
    void setPendingCount(qint64 count);
    QCoro::Task<> readUsername();
    void showSnack(const QString &text, std::chrono::milliseconds duration);
    // A check for an update that shows nothing when it fails.
    void checkForUpdate();

    ServiceContainer &m_services;
    std::function<void()> m_onLogout;
    // The pages over the shell go on the stack that holds it.
    std::unique_ptr<PageRoutes> m_routes;

    QStackedLayout *m_modes;
    QWidget *m_loadingView;
    QLabel *m_loadingText;
    QLabel *m_loadingError;
    ActionButton *m_retry;
    QWidget *m_frame;
    CreateFarmPage *m_createFarm = nullptr;

    NavigationBar *m_rail;
    NavigationBar *m_bottomBar;
    QWidget *m_topBar;
    QWidget *m_brand;
    QLabel *m_syncError;
    QToolButton *m_syncButton;
    Badge *m_syncBadge;
    QToolButton *m_addButton;
    QToolButton *m_settingsButton;
    QLabel *m_username;
    QToolButton *m_logoutButton;
    QStackedWidget *m_pages;
    DashboardPage *m_dashboard;
    bool m_built[PageCount] = {true};
    SnackBar *m_ownSnackBar = nullptr;
    WindowsUpdateBanner *m_updateBanner = nullptr;
    QTimer *m_updateTimer = nullptr;

    int m_pageIndex = Dashboard;
    bool m_loading = true;
    bool m_noFarm = false;
    bool m_compact = false;
    bool m_syncing = false;
    std::optional<QString> m_openingSyncError;
    std::optional<QString> m_farmListError;
    qint64 m_pendingCount = 0;
};

} // namespace bovira
