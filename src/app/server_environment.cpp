/*
 * Decides which servers this run talks to, starting from the build's addresses and letting
 * environment variables replace them. Each value passes through one check, which either lets it
 * overwrite the build's address or records a refusal. The first refusal ends the adoption of later
 * addresses, while those taken before it stay. The credential name and data folder are then
 * derived from the adopted REST address.
 */
#include "app/server_environment.h"

#include "data/auth/keychain_secure_store.h"
#include "l10n/app_localizations.h"
#include "util/bovira_paths.h"

#include <QHostAddress>
#include <QRegularExpression>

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

std::optional<AddressProblem> addressProblemOf(const QUrl &url, bool api)
{
    // The order of the checks decides which problem is reported: plain http to a remote host with
    // a query gives clearText, not extras.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return AddressProblem::incomplete;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return AddressProblem::scheme;
    if (scheme == QLatin1String("http") && !isThisMachine(url.host()))
        return AddressProblem::clearText;
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return AddressProblem::extras;
    if (api) {
        // Trailing slashes are ignored, so "/farm/api/v1//" passes and "/api/v1/x" does not.
        QString path = url.path();
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (!path.endsWith(QLatin1String("/api/v1")))
            return AddressProblem::apiPath;
    }
    return std::nullopt;
}

QString addressProblemText(AddressProblem problem, const AppLocalizations &texts)
{
    switch (problem) {
    case AddressProblem::incomplete:
        return texts.serverAddressIncomplete();
    case AddressProblem::scheme:
        return texts.serverAddressScheme();
    case AddressProblem::clearText:
        return texts.serverAddressClearText();
    case AddressProblem::extras:
        return texts.serverAddressExtras();
    case AddressProblem::apiPath:
        return texts.serverAddressApiPath();
    }
    return texts.serverAddressIncomplete();
}

QString shownServerAddress(const QString &address)
{
    // Whatever stands between the scheme and an "@" before the path: a user
    // name, a password.
    static const QRegularExpression userPart(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*:/*)[^/?#]*@"));
    QString shown = address;
    // The match is greedy up to the last "@" before the path, so "ana:p@x@host" after the scheme
    // becomes "***@host".
    shown.replace(userPart, QStringLiteral("\\1***@"));
    return shown;
}

QString ServerEnvironment::refusalMessage(const AppLocalizations &texts) const
{
    if (!refused)
        return QString();
    // One call fills all three places in a single pass, so a percent sequence inside the address
    // is not taken for a placeholder.
    return texts.serverAddressRefused().arg(refused->variable, refused->shownAddress,
                                            addressProblemText(refused->problem, texts));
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
    ServerEnvironment servers{api::ApiConfig::fromBuild(), map::TileHosts::fromBuild(), false, {}, {}};
    const auto take = [&servers, &read](const char *name, bool api, QUrl &into) {
        const QString value = read(name);
        if (value.isEmpty() || !servers.refusal.isEmpty())
            return false;
        // Strict parsing makes a malformed address invalid instead of silently repairing it.
        const QUrl url(value, QUrl::StrictMode);
        if (const std::optional<AddressProblem> problem = addressProblemOf(url, api)) {
            servers.refused = ServerEnvironment::Refused{QLatin1String(name), shownServerAddress(value), *problem};
            servers.refusal = QStringLiteral("%1=%2: %3.")
                                  .arg(servers.refused->variable, servers.refused->shownAddress,
                                       addressProblemText(*problem, appLocalizationsFor(QStringLiteral("pt-BR"))));
            return false;
        }
        into = url;
        // Without trailing slashes, "/api/v1/" and "/api/v1" compare equal below and lead to the
        // same credential name.
        if (api) {
            QString path = url.path();
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            into.setPath(path);
        }
        return true;
    };
    // The left side must run first, as it writes the address compared on the right. Naming the
    // build's own server therefore leaves the flag false, keeping its usual tokens and data
    // folder.
    servers.apiFromEnvironment = take("BOVIRA_API_BASE_URL", true, servers.api.baseUrl)
                                 && servers.api.baseUrl != api::ApiConfig::fromBuild().baseUrl;
    take("BOVIRA_TILES_GOOGLE_URL", false, servers.tiles.google);
    take("BOVIRA_TILES_ESRI_URL", false, servers.tiles.esri);
    take("BOVIRA_TILES_OSM_URL", false, servers.tiles.osm);
    return servers;
}

} // namespace bovira
