/*
 * Makes the application's services when they are first asked for, hands each one the services it
 * depends on, and keeps them for later calls. Some last as long as the container, such as the
 * token store, API client and session service; the repositories built over the local database last
 * only for one database generation. The session service raises the generation through a callback,
 * which drops those repositories and the database and then emits databaseChanged, so that pending
 * counts start again on the new database. The destructor takes the services down in a fixed order.
 */
#include "providers/service_container.h"

#include "data/auth/auth_repository.h"
#include "data/auth/keychain_secure_store.h"
#include "data/auth/session_service.h"
#include "data/auth/token_store.h"
#include "data/brete/medication_catalogue.h"
#include "data/brete/brete_repository.h"
#include "data/cattle/cattle_repository.h"
#include "data/db/local_database.h"
#include "data/farms/farm_repository.h"
#include "data/movement/movement_repository.h"
#include "data/reports/reports_repository.h"
#include "data/finance/cost_estimate_service.h"
#include "data/finance/finance_repository.h"
#include "data/feed/cocho_repository.h"
#include "data/finance/expense_repository.h"
#include "data/gmd/gmd_service.h"
#include "data/map/map_repository.h"
#include "data/map/tile_cache.h"
#include "data/scale/scale_preferences.h"
#include "data/scale/scale_service.h"
#include "data/settings/app_preferences.h"
#include "data/sync/sync_repository.h"
#include "data/updates/windows_update_controller.h"

#include <cstdlib>

#include <QDir>
#include <QStandardPaths>

namespace bovira {

namespace {

// The service in `slot`, made by `make` the first time it is asked for.
template <typename T, typename Make>
const std::shared_ptr<T> &madeOnce(std::shared_ptr<T> &slot, Make &&make)
{
    // The slot is filled only once make has returned. If make throws, the slot stays empty and the
    // next call tries again.
    if (!slot)
        slot = make();
    return slot;
}

// The automatic backup before an update; the update goes on whatever it does.
QCoro::Task<> backupBeforeUpdate(SessionService &session)
{
    // A std::exception ends here, so whoever awaits this task sees it finish normally, with or
    // without a backup.
    try {
        co_await session.autoBackup(QStringLiteral("update"));
    } catch (const std::exception &) {
    }
}

} // namespace

// The one-shot values run their lambdas only when first read, so no repository is made here. They
// are children of the container, and QObject deletes them after the destructor body has run.
ServiceContainer::ServiceContainer(ContainerSetup setup, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_databaseGeneration(new StateCell<int>(0, this))
    , m_themePreference(new StateCell<QString>(QStringLiteral("system"), this))
    , m_localePreference(new StateCell<QString>(QStringLiteral("pt-BR"), this))
    , m_visualTagEar(new StateCell<QString>(QStringLiteral("left"), this))
    , m_activeFarmId(new StateCell<std::optional<QString>>(std::nullopt, this))
    , m_mapImmersive(new StateCell<bool>(false, this))
    , m_username(new OneShotValue<std::optional<QString>>([this] { return authRepository().currentUsername(); }, this))
    , m_session(new OneShotValue<bool>([this] { return authRepository().isLoggedIn(); }, this))
{
    // The number itself is not looked at: a change of the cell is what makes the container let go
    // of its database.
    connect(m_databaseGeneration, &StateCellBase::changed, this, &ServiceContainer::onGenerationChanged);
}

ServiceContainer::~ServiceContainer()
{
    // Requests still waiting for an answer end first, while every service
    // stands: the tasks waiting on them resume with a cancellation and
    // unwind through services that are still there.
    if (m_apiClient)
        m_apiClient->close();
    // The services refer to one another: the later ones go first.
    m_windowsUpdate.reset();
    // A check or download of the self-update still waiting ends now, and
    // the tasks waiting on it end with it (the controller's find it gone).
    if (m_windowsUpdater)
        m_windowsUpdater->shutdown();
    m_windowsUpdater.reset();
    m_scaleService.reset();
    // Before the API client below, because several of these repositories hold a share of it.
    dropDatabaseServices();
    m_googleTilesService.reset();
    m_tileCache.reset();
    // From here on the reverse of the order of making: the session service was built on the auth
    // repository, which was built on the client and the token store.
    m_sessionService.reset();
    m_authRepository.reset();
    m_apiClient.reset();
    // After the client, whose failure handler refers to the token store by reference.
    m_tokenStore.reset();
}

// The setup's own slot keeps the result, so every service made here shares one object. A default
// QSettings uses the organisation and application names, which must therefore be set before the
// first call.
QSettings &ServiceContainer::settings()
{
    if (!m_setup.settings)
        m_setup.settings = std::make_shared<QSettings>();
    return *m_setup.settings;
}

TokenStore &ServiceContainer::tokenStore()
{
    if (!m_tokenStore) {
        // A default store is put into m_setup, not a local variable, because the token store is
        // given a reference to it. m_setup is destroyed after the destructor body has reset the
        // token store.
        if (!m_setup.secureStore)
            m_setup.secureStore = std::make_shared<KeychainSecureStore>();
        m_tokenStore = std::make_unique<TokenStore>(*m_setup.secureStore, settings());
    }
    return *m_tokenStore;
}

api::ApiClient &ServiceContainer::apiClient()
{
    if (!m_apiClient) {
        // Taken by reference into the failure handler. The reference stays good because
        // m_tokenStore is reset only in the destructor, after the container has released the
        // client.
        TokenStore &tokens = tokenStore();
        // A refusal that cannot be refreshed drops the stored credentials.
        auto onAuthFailure = [&tokens] { tokens.clear(); };
        // The setup's configuration wins over the build's. The argument of value_or is evaluated
        // either way, so fromBuild() runs even when its result is not used.
        m_apiClient = std::make_shared<api::ApiClient>(tokens, onAuthFailure,
                                                       m_setup.apiConfig.value_or(api::ApiConfig::fromBuild()));
    }
    return *m_apiClient;
}

AuthRepository &ServiceContainer::authRepository()
{
    if (!m_authRepository)
        m_authRepository = std::make_unique<AuthRepository>(apiClient(), tokenStore());
    return *m_authRepository;
}

SessionService &ServiceContainer::sessionService()
{
    if (!m_sessionService) {
        // Raising the generation, for example from 0 to 1, leads to onGenerationChanged. The
        // session service is not among the services dropped there, so it survives its own
        // callback.
        m_sessionService = std::make_unique<SessionService>(authRepository(), tokenStore(), [this] {
            m_databaseGeneration->set(m_databaseGeneration->value() + 1);
        });
    }
    return *m_sessionService;
}

AppPreferences &ServiceContainer::appPreferences()
{
    if (!m_appPreferences)
        m_appPreferences = std::make_unique<AppPreferences>(settings());
    return *m_appPreferences;
}

ScalePreferences &ServiceContainer::scalePreferences()
{
    if (!m_scalePreferences)
        m_scalePreferences = std::make_unique<ScalePreferences>(settings());
    return *m_scalePreferences;
}

scale::ScaleService &ServiceContainer::scaleService()
{
    if (!m_scaleService)
        m_scaleService = std::make_unique<scale::ScaleService>(scalePreferences());
    return *m_scaleService;
}

std::shared_ptr<map::GoogleTilesService> ServiceContainer::googleTilesService()
{
    // apiClient() is called for its effect on m_apiClient, which is passed on as a shared pointer.
    // Without that call, the pointer would be null if this were the first service asked for. The
    // repositories below that use the client do the same.
    return madeOnce(m_googleTilesService, [&] {
        apiClient(); // made on first use
        return std::make_shared<map::GoogleTilesService>(m_apiClient,
                                                         m_setup.tileHosts.value_or(map::TileHosts::fromBuild()));
    });
}

std::shared_ptr<map::TileCache> ServiceContainer::tileCache()
{
    return madeOnce(m_tileCache, [&] {
        // A directory from the setup is used as it stands. Otherwise "tiles" is added to the
        // platform's cache folder, or to "bovira-cache" in the temporary folder when the platform
        // names none; an empty path would make QDir mean the current directory.
        QString directory = m_setup.tileCacheDirectory;
        if (directory.isEmpty()) {
            QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
            if (cache.isEmpty())
                cache = QDir::temp().filePath(QStringLiteral("bovira-cache"));
            directory = QDir(cache).filePath(QStringLiteral("tiles"));
        }
        return std::make_shared<map::TileCache>(directory);
    });
}

updates::WindowsUpdater &ServiceContainer::windowsUpdater()
{
    if (!m_windowsUpdater)
        m_windowsUpdater = std::make_shared<updates::WindowsUpdater>(
            m_setup.updater.value_or(updates::UpdaterSetup::fromBuild()));
    return *m_windowsUpdater;
}

updates::WindowsUpdateController &ServiceContainer::windowsUpdate()
{
    if (!m_windowsUpdate) {
        updates::WindowsUpdateController::Hooks hooks;
        // The session service is looked up when the hook runs, so making the controller does not
        // make a session.
        hooks.beforeInstall = [this] { return backupBeforeUpdate(sessionService()); };
        hooks.beforeExit = [] { return db::LocalDatabase::disposeInstance(); };
        // std::_Exit ends the process without running destructors or atexit handlers, so the
        // container's teardown does not happen on this path. That is why the database is dealt
        // with in the beforeExit hook.
        hooks.exitProcess = m_setup.exitProcess ? m_setup.exitProcess : [](int code) { std::_Exit(code); };
        m_windowsUpdate = std::make_unique<updates::WindowsUpdateController>(windowsUpdater(), appPreferences(),
                                                                             std::move(hooks));
    }
    return *m_windowsUpdate;
}

std::shared_ptr<db::AppDatabase> ServiceContainer::database()
{
    // Kept until the generation changes; the next call then asks LocalDatabase for its instance
    // again.
    if (!m_database)
        m_database = db::LocalDatabase::instance();
    return m_database;
}

std::shared_ptr<FarmRepository> ServiceContainer::farmRepository()
{
    return madeOnce(m_farmRepository, [&] {
        apiClient(); // made on first use
        return std::make_shared<FarmRepository>(m_apiClient, database());
    });
}

std::shared_ptr<sync::SyncRepository> ServiceContainer::syncRepository()
{
    return madeOnce(m_syncRepository, [&] {
        apiClient(); // made on first use
        return std::make_shared<sync::SyncRepository>(m_apiClient, database());
    });
}

std::shared_ptr<MovementRepository> ServiceContainer::movementRepository()
{
    return madeOnce(m_movementRepository, [&] { return std::make_shared<MovementRepository>(database()); });
}

std::shared_ptr<reports::ReportsRepository> ServiceContainer::reportsRepository()
{
    return madeOnce(m_reportsRepository, [&] {
        return std::make_shared<reports::ReportsRepository>(database());
    });
}

std::shared_ptr<finance::FinanceRepository> ServiceContainer::financeRepository()
{
    return madeOnce(m_financeRepository, [&] {
        return std::make_shared<finance::FinanceRepository>(database());
    });
}

std::shared_ptr<finance::CostEstimateService> ServiceContainer::costEstimateService()
{
    return madeOnce(m_costEstimateService, [&] {
        return std::make_shared<finance::CostEstimateService>(database());
    });
}

std::shared_ptr<finance::ExpenseRepository> ServiceContainer::expenseRepository()
{
    return madeOnce(m_expenseRepository, [&] {
        return std::make_shared<finance::ExpenseRepository>(database());
    });
}

std::shared_ptr<feed::CochoRepository> ServiceContainer::cochoRepository()
{
    return madeOnce(m_cochoRepository, [&] { return std::make_shared<feed::CochoRepository>(database()); });
}

std::shared_ptr<brete::MedicationCatalogue> ServiceContainer::medicationCatalogue()
{
    return madeOnce(m_medicationCatalogue, [&] {
        apiClient(); // made on first use
        return std::make_shared<brete::MedicationCatalogue>(m_apiClient, database());
    });
}

std::shared_ptr<cattle::CattleRepository> ServiceContainer::cattleRepository()
{
    return madeOnce(m_cattleRepository, [&] {
        return std::make_shared<cattle::CattleRepository>(database(), media::PhotoStore());
    });
}

std::shared_ptr<gmd::GmdService> ServiceContainer::gmdService()
{
    return madeOnce(m_gmdService, [&] { return std::make_shared<gmd::GmdService>(database()); });
}

std::shared_ptr<brete::BreteRepository> ServiceContainer::breteRepository()
{
    if (!m_breteRepository) {
        apiClient(); // made on first use
        // Called to fill m_setup.settings, which is passed below as a shared pointer and could
        // still be null.
        settings();
        m_breteRepository = std::make_shared<brete::BreteRepository>(m_apiClient, database(), m_setup.settings);
    }
    return m_breteRepository;
}

std::shared_ptr<map::MapRepository> ServiceContainer::mapRepository()
{
    return madeOnce(m_mapRepository, [&] {
        apiClient(); // made on first use
        return std::make_shared<map::MapRepository>(m_apiClient, database());
    });
}

ServiceContainer::PendingCount *ServiceContainer::pendingSyncCount(const std::optional<QString> &farmId,
                                                                   QObject *parent)
{
    // A new counter on each call, unlike the shared services above. The parent owns it; with a
    // null parent the caller must delete it. It keeps a reference to the container, which must
    // outlive it.
    return new PendingCount(*this, farmId, parent);
}

// Releases the container's shares only, so a caller still holding a repository keeps it, and the
// database it uses, until done. A new service built over database() must be added here, or it
// would go on using the former database after a generation change.
void ServiceContainer::dropDatabaseServices()
{
    m_mapRepository.reset();
    m_breteRepository.reset();
    m_movementRepository.reset();
    m_reportsRepository.reset();
    m_costEstimateService.reset();
    m_financeRepository.reset();
    m_cochoRepository.reset();
    m_expenseRepository.reset();
    m_cattleRepository.reset();
    m_gmdService.reset();
    m_medicationCatalogue.reset();
    m_syncRepository.reset();
    m_farmRepository.reset();
}

void ServiceContainer::onGenerationChanged()
{
    // Dropped, not destroyed, while a task runs on them.
    dropDatabaseServices();
    // Before the signal, so that a listener asking for a repository gets one made over the current
    // database and not the former one.
    m_database.reset();
    Q_EMIT databaseChanged();
}

ServiceContainer::PendingCount::PendingCount(ServiceContainer &container, std::optional<QString> farmId,
                                             QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_farmId(std::move(farmId))
{
    // Each new database needs a new query, as the old one watches the database it was made from.
    connect(&container, &ServiceContainer::databaseChanged, this, &PendingCount::restart);
    restart();
}

void ServiceContainer::PendingCount::restart()
{
    // The old query goes first, so that it cannot report a count from the former database after
    // the restart.
    delete m_query;
    // Cleared so that the early return below leaves no stale pointer for the next restart to
    // delete. On that return m_latest keeps its last number and no countChanged is emitted.
    m_query = nullptr;
    // Signed out: the closed database is not opened again to be counted.
    if (!db::LocalDatabase::isOpen())
        return;
    m_query = m_container.database()->watchPendingCount(m_farmId, this);
    m_query->listen([this](qint64 count) {
        // Stored before the signal, so a slot that reads the latest count already finds the new
        // one.
        m_latest = count;
        Q_EMIT countChanged(count);
    });
}

} // namespace bovira
