#pragma once

#include "util/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace bovira::api {
class ApiClient;
}

namespace bovira::map {

// The base maps of the farm map, in menu order.
enum class MapBasemap { googleHybrid, googleSatellite, esri, osm };

bool isGoogleBasemap(MapBasemap basemap);
// The highest zoom the base map's server has tiles for (22 or 19); the map
// view stretches that zoom's tiles beyond it.
int basemapMaxNativeZoom(MapBasemap basemap);
// "Google Maps", "Esri / Earthstar" or "© OpenStreetMap".
QString basemapAttribution(MapBasemap basemap);
// A short name for diagnostics ("googleHybrid", "esri", ...): tile failures
// are logged by base map and status, never by URL (Google URLs carry the key).
QString basemapName(MapBasemap basemap);

// Where the tile servers are: a build setting (BOVIRA_TILES_*_URL), so that
// tests and demos point every base map at a loopback server. Each is a
// scheme, host and optional path prefix, without a trailing slash.
struct TileHosts
{
    QUrl google; // Google Map Tiles ("https://tile.googleapis.com")
    QUrl esri;   // Esri World Imagery ("https://server.arcgisonline.com")
    QUrl osm;    // OpenStreetMap ("https://tile.openstreetmap.org")

    static TileHosts fromBuild();
};

// The URL of one tile: the template with {z}, {x} and {y} filled in.
QString fillTileUrl(const QString &urlTemplate, int zoom, int x, int y);

// Headers every tile request carries: a User-Agent naming the application,
// which public tile servers require.
QList<QPair<QByteArray, QByteArray>> tileRequestHeaders();

// A Google base map without a usable session.
class GoogleTilesException : public BoviraException
{
public:
    GoogleTilesException();
};

// What the map page draws its imagery from.
struct BasemapSetup
{
    MapBasemap basemap = MapBasemap::esri;
    QString urlTemplate;
    int maxNativeZoom = 19;
    QString attribution;
    // Whether the server handed out a Google key.
    bool googleAvailable = false;
    // Shown to the user when a Google base map had to give way to Esri.
    std::optional<QString> message;
};

// Turns a base map into a tile URL template. The Google key and the session
// of each Google style come from the vendor's server ("/map/tiles-config/"),
// fetched on first need and again when a session comes within an hour of
// its expiry; nothing is persisted. Without a server, an account or a usable
// answer only Esri and OpenStreetMap have templates. Never shows messages:
// a failed request leaves one debug line with its status. Made with
// std::make_shared: a call under way holds the service.
class GoogleTilesService : public std::enable_shared_from_this<GoogleTilesService>
{
public:
    // A session counts as usable while its expiry lies more than this ahead.
    static constexpr qint64 kRenewBeforeSeconds = 3600;
    // The expiry assumed when the server's is missing or unreadable.
    static constexpr qint64 kDefaultExpirySeconds = 1123200; // 13 days

    // `api` may be null: then nothing is ever fetched.
    explicit GoogleTilesService(std::shared_ptr<api::ApiClient> api, TileHosts hosts = TileHosts::fromBuild());

    // The template for the base map; none when a Google base map has no
    // usable session and key.
    QCoro::Task<std::optional<QString>> tileUrlTemplate(MapBasemap basemap);
    // A Google key is held after the configuration was made fresh; false
    // also when anything fails.
    QCoro::Task<bool> isAvailable();
    // The key held after the configuration was made fresh, or the empty text.
    QCoro::Task<QString> apiKey();

    // The base map the map page opens on: Google hybrid when Google is
    // available, else `current` unless it is a Google one (then Esri); when
    // that base map gives no template, Esri with a message for the user.
    QCoro::Task<BasemapSetup> setupBasemap(MapBasemap current);

    // The disk cache key of a tile URL of these hosts (see BoviraTileCache).
    QString cacheKeyForTileUrl(const QString &url) const;
    const TileHosts &hosts() const { return m_hosts; }

    // A non-empty ISO-8601 date-time as UTC; anything else: now plus 13 days.
    static QDateTime parseExpiry(const QString &text);

private:
    // Fetches unless a key and a hybrid session that stays usable are held.
    QCoro::Task<> ensureConfig(bool force = false);
    // Takes the server's configuration; false when there is none to take.
    QCoro::Task<bool> fetchFromApi();
    // One style's session, renewed when it is about to expire; when the
    // renewal fails, the one held before (maybe expired) or none.
    QCoro::Task<std::optional<QString>> session(bool hybrid);
    bool usable(const std::optional<QString> &session, const std::optional<QDateTime> &expiry) const;
    QString googleTemplate(const QString &session, const QString &key) const;

    std::shared_ptr<api::ApiClient> m_api;
    TileHosts m_hosts;
    std::optional<QString> m_apiKey;
    std::optional<QString> m_hybridSession;
    std::optional<QString> m_satelliteSession;
    std::optional<QDateTime> m_hybridExpiry;
    std::optional<QDateTime> m_satelliteExpiry;
};

} // namespace bovira::map
