/*
 * Starts the fake server before building the client, because baseUrl() is empty until the server
 * listens.
 */
#include "support/server_fixture.h"

#include "data/db/local_database.h"
#include "support/run_task.h"
#include "support/schema_template.h"

#include <QDir>

namespace bovira::test {

ServerFixture::ServerFixture(const QString &user)
    : settings(QDir(root.documents()).filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat)
    , tokens(secure, settings)
{
    m_ready = server.listen();
    api::ApiConfig config;
    config.baseUrl = server.baseUrl();
    config.connectTimeout = std::chrono::milliseconds(5000);
    config.receiveTimeout = std::chrono::milliseconds(5000);
    api = std::make_shared<api::ApiClient>(tokens, [] {}, config);
    if (!user.isEmpty()) {
        // The copy has to be in place before openForUser() looks for the file.
        seedUserDatabase(user);
        db = runTask(db::LocalDatabase::openForUser(user));
    }
}

ServerFixture::~ServerFixture()
{
    // Both steps run before the members go, so the folder in `root` still exists.
    db.reset();
    runTask(db::LocalDatabase::disposeInstance());
}

} // namespace bovira::test
