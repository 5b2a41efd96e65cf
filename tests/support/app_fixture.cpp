/*
 * Wires a whole service container to test doubles, so that application code runs against a local
 * server, in-memory credentials and a settings file under the temporary root. The constructor
 * starts the server first, derives the download addresses from it, and creates the container last
 * from the finished setup. Callbacks given to the container write back into this object, so the
 * destructor drops the container first, then the shared database. storeSession() fills the same
 * two stores the container was given.
 */
#include "support/app_fixture.h"

#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "support/run_task.h"
#include "support/schema_template.h"
#include "util/bovira_paths.h"

#include <QDir>

namespace bovira::test {

AppFixture::AppFixture()
    : secure(std::make_shared<MemorySecureStore>())
    , settings(std::make_shared<QSettings>(QDir(root.documents()).filePath(QStringLiteral("prefs.ini")),
                                           QSettings::IniFormat))
{
    // A failed listen() does not stop the construction; it shows only in ready(), which a test
    // checks first.
    m_ready = server.listen();
    api::ApiConfig config;
    config.baseUrl = server.baseUrl();
    config.connectTimeout = std::chrono::milliseconds(5000);
    config.receiveTimeout = std::chrono::milliseconds(5000);
    ContainerSetup setup;
    setup.secureStore = secure;
    setup.settings = settings;
    setup.apiConfig = config;
    updates::UpdaterSetup updater;
    updater.siteDomain = QStringLiteral("bovira.com.br");
    updater.manifestUrl = downloadUrl(QStringLiteral("windows-latest.json"));
    updater.publicInstallerUrl = downloadUrl(QStringLiteral("Bovira-Setup-Windows.exe"));
    const QUrl base = server.baseUrl();
    // Scheme, host and port must all match, so the same host on another port is refused, as is an
    // address carrying a user name.
    updater.isAllowedUrl = [base](const QUrl &url) {
        return url.scheme() == base.scheme() && url.host() == base.host() && url.port() == base.port()
               && url.userInfo().isEmpty();
    };
    QDir().mkpath(installDir());
    // Installers are downloaded under LOCALAPPDATA: into this run's folder.
    qputenv("LOCALAPPDATA", QDir(root.documents()).filePath(QStringLiteral("LocalAppData")).toLocal8Bit());
    updater.executablePath = QDir(installDir()).filePath(QStringLiteral("Bovira.exe"));
    updater.versionText = QStringLiteral("1.4.0");
    updater.buildNumber = 20;
    updater.launcher = [this](const QString &program, const QStringList &arguments) {
        launches.append({program, arguments});
    };
    updater.urlOpener = [this](const QUrl &url) { openedUrls.append(url); };
    setup.updater = updater;
    // onExit is looked up at the call, so a test can set it after construction; while it is empty
    // the exit code is dropped.
    setup.exitProcess = [this](int code) {
        if (onExit)
            onExit(code);
    };
    services = std::make_unique<ServiceContainer>(setup);
}

AppFixture::~AppFixture()
{
    services.reset();
    runTask(db::LocalDatabase::disposeInstance());
}

void AppFixture::storeSession(const QString &access, const QString &username)
{
    secure->values.insert(TokenStore::kAccessKey, access);
    secure->values.insert(TokenStore::kRefreshKey, QStringLiteral("refresh-") + access);
    // A null name stores no user name, an empty one is stored without a database, and any other
    // gets both.
    if (!username.isNull())
        secure->values.insert(TokenStore::kUsernameKey, username);
    if (!username.isEmpty())
        seedUserDatabase(username);
    // What the sign-in that stored it would have noted.
    settings->setValue(TokenStore::kSessionKeptKey, true);
}

QString AppFixture::installDir() const
{
    return QDir(root.documents()).filePath(QStringLiteral("Program Files/Bovira"));
}

QUrl AppFixture::downloadUrl(const QString &file) const
{
    QUrl url = server.baseUrl();
    // Appends to the server's own path: a base path of "/v1" would give "/v1/downloads/" plus the
    // file name.
    url.setPath(url.path() + QStringLiteral("/downloads/") + file);
    return url;
}

QString AppFixture::autoBackupsDir() const
{
    return BoviraPaths::autoBackupsDir();
}

QStringList AppFixture::autoBackups() const
{
    return QDir(autoBackupsDir()).entryList({QStringLiteral("*.hbx")}, QDir::Files, QDir::Name);
}

} // namespace bovira::test
