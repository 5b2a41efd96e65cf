#include "app/server_environment.h"

#include "data/auth/keychain_secure_store.h"
#include "util/bovira_paths.h"

#include <QHostAddress>

namespace bovira {

namespace {

bool isThisMachine(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

std::optional<QString> serverAddressProblem(const QUrl &url, bool api)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QStringLiteral("não é um endereço completo (ex.: http://127.0.0.1:8765/api/v1)");
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return QStringLiteral("use http ou https");
    if (scheme == QLatin1String("http") && !isThisMachine(url.host()))
        return QStringLiteral("sem https, só um servidor desta máquina (127.0.0.1 ou localhost)");
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QStringLiteral("tire a consulta, o fragmento e o usuário do endereço");
    if (api) {
        QString path = url.path();
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (!path.endsWith(QLatin1String("/api/v1")))
            return QStringLiteral("o caminho deve terminar em /api/v1");
    }
    return std::nullopt;
}

QString ServerEnvironment::secureStoreService() const
{
    const QString own = QString::fromLatin1(KeychainSecureStore::DefaultService);
    if (!apiFromEnvironment)
        return own;
    return own + QLatin1Char(' ') + api.baseUrl.toString(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash);
}

QString ServerEnvironment::dataFolderName() const
{
    return apiFromEnvironment ? BoviraPaths::serverFolderName(api.baseUrl) : QString();
}

ServerEnvironment readServerEnvironment(const std::function<QString(const char *)> &variable)
{
    const auto read = [&variable](const char *name) {
        return (variable ? variable(name) : qEnvironmentVariable(name)).trimmed();
    };
    ServerEnvironment servers{api::ApiConfig::fromBuild(), map::TileHosts::fromBuild(), false, {}};
    const auto take = [&servers, &read](const char *name, bool api, QUrl &into) {
        const QString value = read(name);
        if (value.isEmpty() || !servers.refusal.isEmpty())
            return false;
        const QUrl url(value, QUrl::StrictMode);
        if (const std::optional<QString> problem = serverAddressProblem(url, api)) {
            servers.refusal = QStringLiteral("%1=%2: %3.").arg(QLatin1String(name), value, *problem);
            return false;
        }
        into = url;
        if (api) {
            QString path = url.path();
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            into.setPath(path);
        }
        return true;
    };
    servers.apiFromEnvironment = take("BOVIRA_API_BASE_URL", true, servers.api.baseUrl)
                                 && servers.api.baseUrl != api::ApiConfig::fromBuild().baseUrl;
    take("BOVIRA_TILES_GOOGLE_URL", false, servers.tiles.google);
    take("BOVIRA_TILES_ESRI_URL", false, servers.tiles.esri);
    take("BOVIRA_TILES_OSM_URL", false, servers.tiles.osm);
    return servers;
}

} // namespace bovira
