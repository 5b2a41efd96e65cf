/*
 * Turns a chosen basemap into a tile URL template, fetching and holding the key and sessions that
 * Google tiles need. Esri and OpenStreetMap templates are built from the configured hosts alone,
 * while a Google one first makes sure that a key and a session for its style are held, asking the
 * API when they are absent or close to expiry. The key, both sessions and their expiries are
 * shared state, replaced together by a successful fetch and left as they were by a failed one.
 * Basemap setup sits on top and falls back to Esri when no Google template can be made.
 */
#include "data/map/google_tiles_service.h"

#include "data/api/api_client.h"
#include "data/map/tile_cache.h"
#include "util/clock.h"
#include "util/iso_datetime.h"
#include "util/json.h"

#include <QDebug>

namespace bovira::map {

namespace {

const QString kHybrid = QStringLiteral("hybrid");
const QString kSatellite = QStringLiteral("satellite");

QString baseText(const QUrl &base)
{
    // The paths appended to a base start with a slash, so a trailing one here would double it.
    return base.toString(QUrl::StripTrailingSlash);
}

QString textOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    // Absent and null both become empty text, which the callers treat as not given: an empty key
    // rejects the answer, an empty expiry gets the default lifetime.
    if (it == object.end() || it->is_null())
        return {};
    return jsonText(*it);
}

// A style's part of the answer: an object with a non-empty "session" text.
std::optional<QString> sessionOf(const Json &style)
{
    // A style absent from the answer arrives here as a null value and is turned away by this test.
    if (!style.is_object())
        return std::nullopt;
    const auto it = style.find("session");
    if (it == style.end() || !it->is_string())
        return std::nullopt;
    const QString session = jsonText(*it);
    if (session.isEmpty())
        return std::nullopt;
    return session;
}

QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

bool isGoogleBasemap(MapBasemap basemap)
{
    return basemap == MapBasemap::googleHybrid || basemap == MapBasemap::googleSatellite;
}

int basemapMaxNativeZoom(MapBasemap basemap)
{
    return isGoogleBasemap(basemap) ? 22 : 19;
}

QString basemapAttribution(MapBasemap basemap)
{
    switch (basemap) {
    case MapBasemap::googleHybrid:
    case MapBasemap::googleSatellite:
        return QStringLiteral("Google Maps");
    case MapBasemap::esri:
        return QStringLiteral("Esri / Earthstar");
    case MapBasemap::osm:
        break;
    }
    return QStringLiteral("© OpenStreetMap");
}

QString basemapName(MapBasemap basemap)
{
    switch (basemap) {
    case MapBasemap::googleHybrid:
        return QStringLiteral("googleHybrid");
    case MapBasemap::googleSatellite:
        return QStringLiteral("googleSatellite");
    case MapBasemap::esri:
        return QStringLiteral("esri");
    case MapBasemap::osm:
        break;
    }
    return QStringLiteral("osm");
}

TileHosts TileHosts::fromBuild()
{
    // The build must define these macros as quoted strings, since QStringLiteral accepts nothing
    // but a literal.
    return TileHosts{.google = QUrl(QStringLiteral(BOVIRA_TILES_GOOGLE_URL)),
                     .esri = QUrl(QStringLiteral(BOVIRA_TILES_ESRI_URL)),
                     .osm = QUrl(QStringLiteral(BOVIRA_TILES_OSM_URL))};
}

QString fillTileUrl(const QString &urlTemplate, int zoom, int x, int y)
{
    // Placeholders are replaced by name, so a template may order them freely; Esri's has {y}
    // before {x}.
    QString url = urlTemplate;
    url.replace(QLatin1String("{z}"), QString::number(zoom));
    url.replace(QLatin1String("{x}"), QString::number(x));
    url.replace(QLatin1String("{y}"), QString::number(y));
    return url;
}

QList<QPair<QByteArray, QByteArray>> tileRequestHeaders()
{
    return {{QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Bovira/" BOVIRA_APP_VERSION " (desktop)")}};
}

GoogleTilesException::GoogleTilesException()
    : BoviraException(QStringLiteral("Sem sessão Google. Ative Map Tiles API + billing na key."))
{
}

GoogleTilesService::GoogleTilesService(std::shared_ptr<api::ApiClient> api, TileHosts hosts)
    : m_api(std::move(api))
    , m_hosts(std::move(hosts))
{
}

// Yields a UTC time in every case: an empty or unreadable text counts as expiring
// kDefaultExpirySeconds from now, so a session without a stated expiry can still be used for a
// while.
QDateTime GoogleTilesService::parseExpiry(const QString &text)
{
    if (!text.isEmpty()) {
        if (const std::optional<QDateTime> parsed = parseIso8601(text))
            return parsed->toUTC();
    }
    return Clock::current().nowUtc().addSecs(kDefaultExpirySeconds);
}

bool GoogleTilesService::usable(const std::optional<QString> &session, const std::optional<QDateTime> &expiry) const
{
    // The margin makes a session count as spent kRenewBeforeSeconds ahead of its expiry, so that
    // it is renewed while it still works.
    return session && expiry && *expiry > Clock::current().nowUtc().addSecs(kRenewBeforeSeconds);
}

QCoro::Task<bool> GoogleTilesService::fetchFromApi()
{
    // Holds the service alive while the coroutine is suspended, even if its last outside owner
    // lets go. It requires the service to be owned by a shared_ptr, as shared_from_this throws
    // otherwise.
    const std::shared_ptr<GoogleTilesService> keep = shared_from_this();
    if (!m_api)
        co_return false;
    std::optional<api::ApiResponse> response;
    // A transport failure is logged and ends as false through the empty response below; other
    // exceptions pass on to the caller.
    try {
        response = co_await m_api->get(QStringLiteral("/map/tiles-config/"));
    } catch (const api::TransportError &error) {
        const std::optional<int> status = error.status();
        qDebug().noquote() << QStringLiteral("map/tiles-config: ")
                                  + (status ? QString::number(*status) : error.message());
    }
    if (!response || response->status != 200)
        co_return false;
    const Json *answer = response->object();
    if (!answer)
        co_return false;
    const QString key = textOf(*answer, "api_key").trimmed();
    const Json hybrid = answer->value("hybrid", Json());
    const Json satellite = answer->value("satellite", Json());
    const std::optional<QString> hybridSession = sessionOf(hybrid);
    const std::optional<QString> satelliteSession = sessionOf(satellite);
    // Everything is checked before any field is written, so an answer lacking the key or either
    // session leaves the earlier values whole.
    if (key.isEmpty() || !hybridSession || !satelliteSession)
        co_return false;

    // Nothing suspends from here to the end, so another coroutine on the same thread cannot see a
    // new key beside an old session.
    m_apiKey = key;
    m_hybridSession = hybridSession;
    m_satelliteSession = satelliteSession;
    m_hybridExpiry = parseExpiry(textOf(hybrid, "expiry"));
    m_satelliteExpiry = parseExpiry(textOf(satellite, "expiry"));
    BoviraTileCache::registerSession(kHybrid, *hybridSession);
    BoviraTileCache::registerSession(kSatellite, *satelliteSession);
    co_return true;
}

QCoro::Task<> GoogleTilesService::ensureConfig(bool force)
{
    const std::shared_ptr<GoogleTilesService> keep = shared_from_this();
    // Looks at the hybrid session alone; session() checks the style it was asked for and forces a
    // fetch if that one is running out.
    const bool fresh = m_apiKey && !m_apiKey->isEmpty() && usable(m_hybridSession, m_hybridExpiry);
    if (!force && fresh)
        co_return;
    // The result is dropped on purpose of the design here: callers judge by the fields, which may
    // still hold values from an earlier fetch.
    co_await fetchFromApi();
}

QCoro::Task<std::optional<QString>> GoogleTilesService::session(bool hybrid)
{
    const std::shared_ptr<GoogleTilesService> keep = shared_from_this();
    co_await ensureConfig();
    const std::optional<QString> held = hybrid ? m_hybridSession : m_satelliteSession;
    const std::optional<QDateTime> expiry = hybrid ? m_hybridExpiry : m_satelliteExpiry;
    if (usable(held, expiry))
        co_return held;
    co_await ensureConfig(true);
    // Read again after the fetch and returned without another expiry check: if the renewal failed,
    // this is the session held before, or none.
    const std::optional<QString> renewed = hybrid ? m_hybridSession : m_satelliteSession;
    co_return renewed;
}

QCoro::Task<QString> GoogleTilesService::apiKey()
{
    const std::shared_ptr<GoogleTilesService> keep = shared_from_this();
    co_await ensureConfig();
    const QString key = m_apiKey.value_or(QString());
    co_return key;
}

QCoro::Task<bool> GoogleTilesService::isAvailable()
{
    const std::shared_ptr<GoogleTilesService> keep = shared_from_this();
    bool available = false;
    try {
        co_await ensureConfig();
        // The key is stored only together with both sessions, so holding one means that a fetch
        // has succeeded at some time.
        available = m_apiKey && !m_apiKey->isEmpty();
    } catch (const std::exception &) {
        available = false;
    }
    co_return available;
}

QString GoogleTilesService::googleTemplate(const QString &session, const QString &key) const
{
    // The braces stay in for fillTileUrl. Encoding the session and key keeps characters such as &
    // or { in them from being read as a separator or a placeholder.
    return baseText(m_hosts.google) + QStringLiteral("/v1/2dtiles/{z}/{x}/{y}?session=") + percentEncoded(session)
        + QStringLiteral("&key=") + percentEncoded(key);
}

QCoro::Task<std::optional<QString>> GoogleTilesService::tileUrlTemplate(MapBasemap basemap)
{
    const std::shared_ptr<GoogleTilesService> keep = shared_from_this();
    switch (basemap) {
    case MapBasemap::esri:
        co_return QString(baseText(m_hosts.esri)
                          + QStringLiteral("/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}"));
    case MapBasemap::osm:
        co_return QString(baseText(m_hosts.osm) + QStringLiteral("/{z}/{x}/{y}.png"));
    case MapBasemap::googleHybrid:
    case MapBasemap::googleSatellite:
        break;
    }
    const bool hybrid = basemap == MapBasemap::googleHybrid;
    // The session comes first because getting it may force a fetch that also replaces the key; the
    // key read afterwards is then the current one.
    const std::optional<QString> styleSession = co_await session(hybrid);
    const QString key = co_await apiKey();
    if (!styleSession || key.isEmpty())
        co_return std::nullopt;
    co_return std::optional<QString>(googleTemplate(*styleSession, key));
}

QCoro::Task<BasemapSetup> GoogleTilesService::setupBasemap(MapBasemap current)
{
    const std::shared_ptr<GoogleTilesService> keep = shared_from_this();
    const bool available = co_await isAvailable();
    // With Google available the current choice gives way to the hybrid style, even if it was
    // satellite or osm. Without it, osm and esri stay, and a Google style becomes esri with no
    // message.
    MapBasemap chosen = current;
    if (available)
        chosen = MapBasemap::googleHybrid;
    else if (isGoogleBasemap(chosen))
        chosen = MapBasemap::esri;

    // The text is carried out of the handler because co_await is not allowed inside a catch block,
    // and the fallback needs one.
    std::optional<QString> failure;
    try {
        const std::optional<QString> urlTemplate = co_await tileUrlTemplate(chosen);
        // Thrown to reach the handler below, so that a missing session or key takes the same
        // fallback as a failed call.
        if (!urlTemplate)
            throw GoogleTilesException();
        co_return BasemapSetup{.basemap = chosen,
                               .urlTemplate = *urlTemplate,
                               .maxNativeZoom = basemapMaxNativeZoom(chosen),
                               .attribution = basemapAttribution(chosen),
                               .googleAvailable = available,
                               .message = std::nullopt};
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // The Esri template needs no session or request. googleAvailable keeps its earlier value, so
    // it can be true in a setup that fell back to Esri.
    const std::optional<QString> esri = co_await tileUrlTemplate(MapBasemap::esri);
    co_return BasemapSetup{.basemap = MapBasemap::esri,
                           .urlTemplate = esri.value_or(QString()),
                           .maxNativeZoom = basemapMaxNativeZoom(MapBasemap::esri),
                           .attribution = basemapAttribution(MapBasemap::esri),
                           .googleAvailable = available,
                           .message = QStringLiteral("Google Maps indisponível — usando Esri. ") + *failure};
}

QString GoogleTilesService::cacheKeyForTileUrl(const QString &url) const
{
    return BoviraTileCache::cacheKeyForTileUrl(url, m_hosts.google);
}

} // namespace bovira::map
