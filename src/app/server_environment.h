#pragma once

#include "data/api/api_client.h"
#include "data/map/google_tiles_service.h"

#include <QString>

#include <functional>
#include <optional>

namespace bovira {

class AppLocalizations;

// Why an address from the environment cannot serve.
enum class AddressProblem { incomplete, scheme, clearText, extras, apiPath };

// The servers of this run. The build names the vendor's; the environment may
// name others when the program starts (a local demo server, a test server):
//   BOVIRA_API_BASE_URL       the REST server, its path ending in "/api/v1"
//   BOVIRA_TILES_GOOGLE_URL   the map's tile servers (scheme, host and an
//   BOVIRA_TILES_ESRI_URL     optional path prefix)
//   BOVIRA_TILES_OSM_URL
// An address from the environment is taken over https, or over plain http
// only to this machine (nothing signed in travels in the clear).
struct ServerEnvironment
{
    api::ApiConfig api;
    map::TileHosts tiles;
    // Whether the REST server is another than the build's.
    bool apiFromEnvironment = false;
    // Why an address from the environment was refused, in Portuguese;
    // empty when none was. The address is shown without its user part (a
    // password may be in it).
    QString refusal;
    // The same in the language of `texts`, with its heading.
    QString refusalMessage(const AppLocalizations &texts) const;
    struct Refused
    {
        QString variable;
        QString shownAddress;
        AddressProblem problem = AddressProblem::incomplete;
    };
    std::optional<Refused> refused;

    // The name the session's tokens are kept under in the system's
    // credential storage: the build server's own, or one for the other
    // server alone, so that no server is ever sent another's tokens.
    QString secureStoreService() const;
    // The folder, below the data folder, that keeps another server's data
    // (database, change queue, photos, backups) apart: named from the
    // server's address, one plain folder name. Empty for the build's server,
    // whose data is the data folder itself.
    QString dataFolderName() const;
};

// Reads the environment through `variable` (the process's environment when
// empty); what it does not name comes from the build.
ServerEnvironment readServerEnvironment(const std::function<QString(const char *)> &variable = {});

// Why `url` cannot serve as a server address from the environment; none when
// it can. `api`: the REST server's, whose path must end in "/api/v1".
std::optional<AddressProblem> addressProblemOf(const QUrl &url, bool api);
// The problem in the words of `texts`.
QString addressProblemText(AddressProblem problem, const AppLocalizations &texts);
// The address as it may be shown: any user part (name, password) masked.
QString shownServerAddress(const QString &address);

} // namespace bovira
