#pragma once

#include "data/api/api_client.h"
#include "data/map/google_tiles_service.h"
#include "data/updates/windows_updater.h"
#include "providers/one_shot_value.h"
#include "providers/state_cell.h"

#include <QObject>
#include <QSettings>

#include <memory>
#include <optional>

namespace bovira {

namespace db {
class AppDatabase;
template <typename T>
class LiveQuery;
} // namespace db

class AppPreferences;
class AuthRepository;
class FarmRepository;
class MovementRepository;
class ScalePreferences;
class SecureStore;
class SessionService;
class TokenStore;
namespace sync {
class SyncRepository;
}
namespace reports {
class ReportsRepository;
}
namespace scale {
class ScaleService;
}
namespace finance {
class CostEstimateService;
class ExpenseRepository;
class FinanceRepository;
} // namespace finance
namespace feed {
class CochoRepository;
}
namespace cattle {
class CattleRepository;
}
namespace gmd {
class GmdService;
}

namespace updates {
class WindowsUpdateController;
}

namespace brete {
class BreteRepository;
class MedicationCatalogue;
} // namespace brete

namespace map {
class MapRepository;
class TileCache;
} // namespace map

// What the container is built over; tests replace the secure store, the
// preferences file and the server address.
struct ContainerSetup
{
    std::shared_ptr<SecureStore> secureStore; // the system keyring when empty
    std::shared_ptr<QSettings> settings;      // the user's preferences when empty
    std::optional<api::ApiConfig> apiConfig;  // the build's server when empty
    std::optional<map::TileHosts> tileHosts;  // the build's tile servers when empty
    QString tileCacheDirectory;               // "tiles" in the user's cache folder when empty
    std::optional<updates::UpdaterSetup> updater; // the build's download site when empty
    std::function<void(int)> exitProcess;         // ends the process for a silent install; std::_Exit when empty
};

// The application's services and shared state, each made on first use.
// Services over the database are made again whenever the database
// generation changes, so nothing new starts on a closed database. They are
// handed out shared: a task still running on one (a sync when the user signs
// out) keeps it, its database and the API client until the task ends;
// statements on that closed database fail, which ends the task. When the
// container goes, the API client is closed first: requests still waiting end
// as cancelled, and a task that resumes later is refused by the closed client.
class ServiceContainer : public QObject
{
    Q_OBJECT
public:
    explicit ServiceContainer(ContainerSetup setup = {}, QObject *parent = nullptr);
    ~ServiceContainer() override;

    // Services that live as long as the process.
    TokenStore &tokenStore();
    api::ApiClient &apiClient();
    AuthRepository &authRepository();
    SessionService &sessionService();
    AppPreferences &appPreferences();
    ScalePreferences &scalePreferences();
    // The owner of the one scale device; the device is disposed with it.
    scale::ScaleService &scaleService();
    QSettings &settings();
    // The map's tile templates and the Google sessions, over the API client.
    std::shared_ptr<map::GoogleTilesService> googleTilesService();
    // The map's tiles on disk.
    std::shared_ptr<map::TileCache> tileCache();
    // The self-update: the updater and the one controller the shell's banner
    // and the settings page follow.
    updates::WindowsUpdater &windowsUpdater();
    updates::WindowsUpdateController &windowsUpdate();

    // The open database of the current generation, and what stands on it.
    std::shared_ptr<db::AppDatabase> database();
    std::shared_ptr<FarmRepository> farmRepository();
    std::shared_ptr<sync::SyncRepository> syncRepository();
    std::shared_ptr<MovementRepository> movementRepository();
    std::shared_ptr<reports::ReportsRepository> reportsRepository();
    std::shared_ptr<finance::FinanceRepository> financeRepository();
    std::shared_ptr<finance::CostEstimateService> costEstimateService();
    std::shared_ptr<finance::ExpenseRepository> expenseRepository();
    std::shared_ptr<feed::CochoRepository> cochoRepository();
    // The herd register's writer, with a photo store of its own.
    std::shared_ptr<cattle::CattleRepository> cattleRepository();
    std::shared_ptr<gmd::GmdService> gmdService();
    // The farm's medication catalogue for the chute.
    std::shared_ptr<brete::MedicationCatalogue> medicationCatalogue();
    // Chute sessions, their records and the animal lookup.
    std::shared_ptr<brete::BreteRepository> breteRepository();
    // Map features, modules and paddocks: server first, queued as fallback.
    std::shared_ptr<map::MapRepository> mapRepository();

    // The live number of queued changes (of one farm and those without a
    // farm, or of all farms); it follows the database across generations.
    class PendingCount;
    PendingCount *pendingSyncCount(const std::optional<QString> &farmId, QObject *parent);

    // State cells.
    StateCell<int> &databaseGeneration() { return *m_databaseGeneration; }
    StateCell<QString> &themePreference() { return *m_themePreference; }
    StateCell<QString> &localePreference() { return *m_localePreference; }
    StateCell<QString> &visualTagEar() { return *m_visualTagEar; }
    StateCell<std::optional<QString>> &activeFarmId() { return *m_activeFarmId; }
    StateCell<bool> &mapImmersive() { return *m_mapImmersive; }

    // One-shot values, invalidated after sign-in, registration and sign-out.
    OneShotValue<std::optional<QString>> &username() { return *m_username; }
    OneShotValue<bool> &session() { return *m_session; }

    // Whether a service has been made (for tests of the lazy creation).
    bool hasApiClient() const { return m_apiClient != nullptr; }

Q_SIGNALS:
    // The database generation changed: services over the database are new.
    void databaseChanged();

private:
    void onGenerationChanged();
    // Lets go of the services made over the current database.
    void dropDatabaseServices();

    ContainerSetup m_setup;
    std::unique_ptr<TokenStore> m_tokenStore;
    std::shared_ptr<api::ApiClient> m_apiClient;
    std::unique_ptr<AuthRepository> m_authRepository;
    std::unique_ptr<SessionService> m_sessionService;
    std::unique_ptr<AppPreferences> m_appPreferences;
    std::unique_ptr<ScalePreferences> m_scalePreferences;
    std::unique_ptr<scale::ScaleService> m_scaleService;
    std::shared_ptr<map::GoogleTilesService> m_googleTilesService;
    std::shared_ptr<map::TileCache> m_tileCache;
    std::shared_ptr<db::AppDatabase> m_database;
    std::shared_ptr<FarmRepository> m_farmRepository;
    std::shared_ptr<sync::SyncRepository> m_syncRepository;
    std::shared_ptr<MovementRepository> m_movementRepository;
    std::shared_ptr<reports::ReportsRepository> m_reportsRepository;
    std::shared_ptr<finance::FinanceRepository> m_financeRepository;
    std::shared_ptr<finance::CostEstimateService> m_costEstimateService;
    std::shared_ptr<finance::ExpenseRepository> m_expenseRepository;
    std::shared_ptr<feed::CochoRepository> m_cochoRepository;
    std::shared_ptr<cattle::CattleRepository> m_cattleRepository;
    std::shared_ptr<gmd::GmdService> m_gmdService;
    std::shared_ptr<brete::MedicationCatalogue> m_medicationCatalogue;
    std::shared_ptr<brete::BreteRepository> m_breteRepository;
    std::shared_ptr<map::MapRepository> m_mapRepository;
    std::shared_ptr<updates::WindowsUpdater> m_windowsUpdater;
    std::unique_ptr<updates::WindowsUpdateController> m_windowsUpdate;

    StateCell<int> *m_databaseGeneration;
    StateCell<QString> *m_themePreference;
    StateCell<QString> *m_localePreference;
    StateCell<QString> *m_visualTagEar;
    StateCell<std::optional<QString>> *m_activeFarmId;
    StateCell<bool> *m_mapImmersive;
    OneShotValue<std::optional<QString>> *m_username;
    OneShotValue<bool> *m_session;
};

// A pending-change count that restarts on each new database.
class ServiceContainer::PendingCount : public QObject
{
    Q_OBJECT
public:
    PendingCount(ServiceContainer &container, std::optional<QString> farmId, QObject *parent);

    std::optional<qint64> latest() const { return m_latest; }

Q_SIGNALS:
    void countChanged(qint64 count);

private:
    void restart();

    ServiceContainer &m_container;
    std::optional<QString> m_farmId;
    db::LiveQuery<qint64> *m_query = nullptr;
    std::optional<qint64> m_latest;
};

} // namespace bovira
