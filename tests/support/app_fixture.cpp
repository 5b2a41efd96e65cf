#include "support/app_fixture.h"

#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "support/run_task.h"
#include "util/bovira_paths.h"

#include <QDir>

namespace bovira::test {

AppFixture::AppFixture()
    : secure(std::make_shared<MemorySecureStore>())
    , settings(std::make_shared<QSettings>(QDir(root.documents()).filePath(QStringLiteral("prefs.ini")),
                                           QSettings::IniFormat))
{
    m_ready = server.listen();
    api::ApiConfig config;
    config.baseUrl = server.baseUrl();
    config.connectTimeout = std::chrono::milliseconds(5000);
    config.receiveTimeout = std::chrono::milliseconds(5000);
    ContainerSetup setup;
    setup.secureStore = secure;
    setup.settings = settings;
    setup.apiConfig = config;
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
    if (!username.isNull())
        secure->values.insert(TokenStore::kUsernameKey, username);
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
