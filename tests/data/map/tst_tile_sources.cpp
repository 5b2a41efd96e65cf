/*
 * Drives the map's tile sources against a loopback server and checks which tile URLs, sessions,
 * base maps and cache keys come out. Before each test function or data row, init() sets a fixed
 * time, starts a fresh server and builds a service whose tile hosts point at that server. A
 * typical test scripts one or more tiles-config answers, runs the service's coroutines to
 * completion, and compares the result, often along with the number of configuration requests made.
 * Scripts must be in place before the first call that needs them. The expiry and cache key tables
 * instead call static functions with fixed inputs.
 */
#include "data/map/google_tiles_service.h"
#include "data/map/tile_cache.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "support/server_fixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace bovira;
using namespace bovira::map;

namespace {

// The instant each test starts at. Expiries are written as offsets from it, so the tests never
// depend on the real date.
const QDateTime kTileNow(QDate(2024, 5, 6), QTime(12, 0), Qt::UTC);
const QString kGoogleHost = QStringLiteral("https://tile.googleapis.com");

// The instants passed here are in UTC, so the text ends in Z: kTileNow gives 2024-05-06T12:00:00Z.
// Qt::ISODate writes no milliseconds, so only whole seconds survive.
QString iso(const QDateTime &instant)
{
    return instant.toString(Qt::ISODate);
}

// A tiles-config answer; a missing session or expiry is left out.
QByteArray configBody(const QString &key, const QString &hybrid, const QString &satellite,
                      const QString &hybridExpiry = iso(kTileNow.addDays(1)),
                      const QString &satelliteExpiry = iso(kTileNow.addDays(1)))
{
    // Tests for null, not for empty: QString() leaves the field out, while "" writes it as an
    // empty text. The configurationAnswer rows rely on this to tell a missing session from an
    // empty one.
    const auto style = [](const QString &session, const QString &expiry) {
        Json part = Json::object();
        if (!session.isNull())
            part["session"] = session.toStdString();
        if (!expiry.isNull())
            part["expiry"] = expiry.toStdString();
        return part;
    };
    Json body = Json::object();
    body["api_key"] = key.toStdString();
    body["hybrid"] = style(hybrid, hybridExpiry);
    body["satellite"] = style(satellite, satelliteExpiry);
    return QByteArray::fromStdString(body.dump());
}

// Relative to the server's base URL, the form in which the server scripts, counts and records
// paths.
const QString kConfigPath = QStringLiteral("/map/tiles-config/");

} // namespace

// Lets a data table hold a MapBasemap in a column and QFETCH read it back. The macro has to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(MapBasemap)

class TestTileSources : public QObject
{
    Q_OBJECT

private:
    // The service is never handed this clock; moving it with advanceSecs() still changes what the
    // service takes as the current time.
    std::unique_ptr<test::FixedClock> m_clock;
    // Holds both the loopback server and the API client that the service is built with, so it has
    // to outlive m_service.
    std::unique_ptr<test::ServerFixture> m_fx;
    std::shared_ptr<GoogleTilesService> m_service;

    // Every base map on the loopback server, each under a folder of its own.
    TileHosts loopbackHosts() const
    {
        // The base already has a path, /api/v1, so each host here is a folder below it, such as
        // /api/v1/google. The service must therefore append to a host's path and not replace it.
        const QString base = m_fx->server.baseUrl().toString();
        return TileHosts{.google = QUrl(base + QStringLiteral("/google")),
                         .esri = QUrl(base + QStringLiteral("/esri")),
                         .osm = QUrl(base + QStringLiteral("/osm"))};
    }

    // Counts from the start of the current test, since init() makes a new server each time.
    int configRequests() const { return m_fx->server.count("GET", kConfigPath); }

    // Blocks until the coroutine is done. An empty result means that the base map has no template
    // now, so callers check it or script an answer that ensures one before they dereference it.
    std::optional<QString> templateOf(MapBasemap basemap)
    {
        return test::runTask(m_service->tileUrlTemplate(basemap));
    }

private Q_SLOTS:
    void init()
    {
        // The clock comes first so that the fixture and the service already start at kTileNow.
        m_clock = std::make_unique<test::FixedClock>(kTileNow);
        m_fx = std::make_unique<test::ServerFixture>(QString());
        // A failed check in init() makes Qt Test skip the test function, so no test runs against a
        // server that did not start.
        QVERIFY(m_fx->ready());
        m_service = std::make_shared<GoogleTilesService>(m_fx->api, loopbackHosts());
    }

    void cleanup()
    {
        // Reverse order of init(): the service goes before the API client and server it was built
        // with, and the clock goes last.
        m_service.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // Each base map's template, filled for one tile, reaches its own server
    // path (Esri puts the row before the column) with the application's
    // User-Agent; Google's carries its style's session and the key.
    void tileUrlsReachTheTileServer_data()
    {
        QTest::addColumn<MapBasemap>("basemap");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("maxZoom");
        QTest::addColumn<QString>("attribution");
        // Both Google rows share one path, with zoom 15, column 11883 and row 18203; only the
        // session in the query tells the styles apart.
        QTest::newRow("google hybrid") << MapBasemap::googleHybrid << "/google/v1/2dtiles/15/11883/18203"
                                       << "session=hyb-1&key=K-1" << 22 << "Google Maps";
        QTest::newRow("google satellite") << MapBasemap::googleSatellite << "/google/v1/2dtiles/15/11883/18203"
                                          << "session=sat-1&key=K-1" << 22 << "Google Maps";
        // The same tile as in the other rows, but the path ends in 15/18203/11883. A template that
        // kept the usual order would ask for a different place.
        QTest::newRow("esri") << MapBasemap::esri
                              << "/esri/ArcGIS/rest/services/World_Imagery/MapServer/tile/15/18203/11883" << ""
                              << 19 << "Esri / Earthstar";
        QTest::newRow("openstreetmap") << MapBasemap::osm << "/osm/15/11883/18203.png" << "" << 19
                                       << "© OpenStreetMap";
    }

    void tileUrlsReachTheTileServer()
    {
        QFETCH(MapBasemap, basemap);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(int, maxZoom);
        QFETCH(QString, attribution);
        m_fx->server.onJson("GET", kConfigPath, 200, configBody("K-1", "hyb-1", "sat-1"));

        const std::optional<QString> urlTemplate = templateOf(basemap);
        QVERIFY(urlTemplate);
        // The template must still hold its placeholders: the tile numbers are filled in later by
        // fillTileUrl().
        QVERIFY2(urlTemplate->contains(QLatin1String("{z}")), qPrintable(*urlTemplate));
        QCOMPARE(basemapMaxNativeZoom(basemap), maxZoom);
        QCOMPARE(basemapAttribution(basemap), attribution);

        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(fillTileUrl(*urlTemplate, 15, 11883, 18203)));
        // The headers are set by hand because this plain network manager adds none of the
        // application's own.
        for (const auto &[name, value] : tileRequestHeaders())
            request.setRawHeader(name, value);
        // Declared after the manager, so the reply is deleted first. The manager would otherwise
        // delete it as its child, and the pointer would then free it a second time.
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QTRY_VERIFY(reply->isFinished());

        // The Google rows also leave a tiles-config request on the same server. It is filtered out
        // so that the count below is of tile requests alone.
        const QList<test::RecordedRequest> tiles = [&] {
            QList<test::RecordedRequest> found;
            for (const test::RecordedRequest &recorded : m_fx->server.requests()) {
                if (recorded.path != kConfigPath)
                    found << recorded;
            }
            return found;
        }();
        // Stops the test here when no tile request came in, before at(0) would read past the end
        // of the list.
        QCOMPARE(tiles.size(), 1);
        QCOMPARE(tiles.at(0).path, path);
        QCOMPARE(tiles.at(0).query.toString(), query);
        QVERIFY2(tiles.at(0).header("User-Agent").startsWith("Bovira/"), tiles.at(0).header("User-Agent").constData());
    }

    // The answer is taken only whole: status 200, a key that is not blank
    // and a session for each style. Esri and OpenStreetMap never need it.
    void configurationAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("key");
        QTest::newRow("whole answer") << 200 << configBody("K-1", "hyb-1", "sat-1") << true << "K-1";
        // The blanks are trimmed off, so the key handed out is K-1 and not the text as it was
        // sent.
        QTest::newRow("key with blanks around") << 200 << configBody("  K-1 ", "hyb-1", "sat-1") << true << "K-1";
        QTest::newRow("key of blanks") << 200 << configBody("   ", "hyb-1", "sat-1") << false << "";
        // One incomplete style refuses the whole answer: the hybrid base map gets no template
        // either, though its own session is there.
        QTest::newRow("satellite without session") << 200 << configBody("K-1", "hyb-1", QString()) << false << "";
        QTest::newRow("empty hybrid session") << 200 << configBody("K-1", "", "sat-1") << false << "";
        QTest::newRow("hybrid not an object")
            << 200 << QByteArray("{\"api_key\":\"K-1\",\"hybrid\":\"hyb-1\",\"satellite\":{\"session\":\"s\"}}")
            << false << "";
        QTest::newRow("session not a text")
            << 200
            << QByteArray("{\"api_key\":\"K-1\",\"hybrid\":{\"session\":7},\"satellite\":{\"session\":\"s\"}}")
            << false << "";
        // The body is the same as in the first row, so the status alone causes the refusal.
        QTest::newRow("status 201") << 201 << configBody("K-1", "hyb-1", "sat-1") << false << "";
        QTest::newRow("error status") << 500 << QByteArray("{\"detail\":\"falhou\"}") << false << "";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false << "";
        QTest::newRow("a list") << 200 << QByteArray("[]") << false << "";
    }

    void configurationAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, available);
        QFETCH(QString, key);
        m_fx->server.onJson("GET", kConfigPath, status, body);

        // In the refused rows nothing is held between these calls, so the one scripted answer has
        // to serve several requests. The server keeps giving the last answer scripted for a path.
        QCOMPARE(test::runTask(m_service->isAvailable()), available);
        QCOMPARE(test::runTask(m_service->apiKey()), key);
        QCOMPARE(templateOf(MapBasemap::googleHybrid).has_value(), available);
        QCOMPARE(templateOf(MapBasemap::googleSatellite).has_value(), available);
        // Checked in every row, so a refused configuration must leave these two base maps usable.
        QVERIFY(templateOf(MapBasemap::esri));
        QVERIFY(templateOf(MapBasemap::osm));
    }

    void noApiClientMeansNoGoogle()
    {
        // A second service without an API client; the one from init() stays idle, so the count of
        // zero below speaks for both.
        const auto offline = std::make_shared<GoogleTilesService>(nullptr, loopbackHosts());
        QVERIFY(!test::runTask(offline->isAvailable()));
        QVERIFY(!test::runTask(offline->tileUrlTemplate(MapBasemap::googleHybrid)));
        QVERIFY(test::runTask(offline->tileUrlTemplate(MapBasemap::esri)));
        QCOMPARE(configRequests(), 0);
    }

    void expiry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // 1123200 s is 13 x 86400 s, so the fallback is 2024-05-19 12:00 UTC. It counts from the
        // fixed clock's time and stands in for a text that gives no date.
        const QDateTime thirteenDays = kTileNow.addSecs(1123200);
        QTest::newRow("UTC") << "2024-05-07T08:30:00Z" << QDateTime(QDate(2024, 5, 7), QTime(8, 30), Qt::UTC);
        // 08:30 at three hours behind UTC is 11:30 UTC; dropping the offset would end the session
        // three hours too early.
        QTest::newRow("with offset") << "2024-05-07T08:30:00-03:00"
                                     << QDateTime(QDate(2024, 5, 7), QTime(11, 30), Qt::UTC);
        QTest::newRow("fraction") << "2024-05-07T08:30:00.250Z"
                                  << QDateTime(QDate(2024, 5, 7), QTime(8, 30, 0, 250), Qt::UTC);
        QTest::newRow("empty") << "" << thirteenDays;
        QTest::newRow("unreadable") << "amanhã" << thirteenDays;
    }

    void expiry()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        // QDateTime compares instants, so a result in another time zone passes as long as it is
        // the same moment.
        QCOMPARE(GoogleTilesService::parseExpiry(text), expected);
    }

    // Once held, the configuration is fetched again only when the hybrid
    // session (or the one asked for) comes within an hour of its expiry.
    void sessionsAreRenewedAnHourBeforeExpiry()
    {
        // Two answers for one path are served in the order they were scripted. This first one puts
        // the hybrid expiry at 14:00, so renewal is due from about 13:00, while the satellite
        // session lasts two days.
        m_fx->server.onJson("GET", kConfigPath, 200,
                            configBody("K-1", "hyb-1", "sat-1", iso(kTileNow.addSecs(7200)), iso(kTileNow.addDays(2))));
        m_fx->server.onJson("GET", kConfigPath, 200,
                            configBody("K-2", "hyb-2", "sat-2", iso(kTileNow.addDays(1)), iso(kTileNow.addDays(1))));

        QVERIFY(templateOf(MapBasemap::googleHybrid)->contains(QLatin1String("session=hyb-1&key=K-1")));
        QVERIFY(templateOf(MapBasemap::googleSatellite)->contains(QLatin1String("session=sat-1&key=K-1")));
        QVERIFY(test::runTask(m_service->isAvailable()));
        // Three calls for two styles and the availability share a single fetch.
        QCOMPARE(configRequests(), 1);

        m_clock->advanceSecs(3599); // 3601 s before the hybrid expiry: still held
        QVERIFY(templateOf(MapBasemap::googleHybrid)->contains(QLatin1String("session=hyb-1")));
        QCOMPARE(configRequests(), 1);

        // 3601 s have now passed, which leaves 3599 s of the hybrid session's 7200 s, just under
        // the hour.
        m_clock->advanceSecs(2); // within the hour
        QVERIFY(templateOf(MapBasemap::googleHybrid)->contains(QLatin1String("session=hyb-2&key=K-2")));
        QCOMPARE(configRequests(), 2);
        // The renewal replaced both styles at once: sat-1 still had almost two days left, yet
        // sat-2 is served, and without a further request.
        QVERIFY(templateOf(MapBasemap::googleSatellite)->contains(QLatin1String("session=sat-2")));
        QCOMPARE(configRequests(), 2);
    }

    // A renewal that fails leaves the session held before, expired or not.
    void failedRenewalKeepsTheHeldSession()
    {
        // Both sessions end in 600 s, so they are already within the renewal hour when they
        // arrive.
        m_fx->server.onJson("GET", kConfigPath, 200,
                            configBody("K-1", "hyb-1", "sat-1", iso(kTileNow.addSecs(600)), iso(kTileNow.addSecs(600))));
        m_fx->server.onJson("GET", kConfigPath, 503, "{}");

        // Held but short-lived: every template request asks again.
        QVERIFY(templateOf(MapBasemap::googleHybrid)->contains(QLatin1String("session=hyb-1&key=K-1")));
        // Kept as a starting point, so the check below asks only that the second template caused a
        // new request, not how many were made in all.
        const int afterFirst = configRequests();
        QVERIFY(templateOf(MapBasemap::googleSatellite)->contains(QLatin1String("session=sat-1&key=K-1")));
        QVERIFY(configRequests() > afterFirst);
        // The last answer from the server was a 503, but the service stays available because of
        // the configuration it still holds.
        QVERIFY(test::runTask(m_service->isAvailable()));
    }

    // Without a key every call that needs the configuration asks again.
    void withoutAKeyEveryCallAsksAgain()
    {
        m_fx->server.onJson("GET", kConfigPath, 404, "{\"detail\":\"Not found.\"}");
        QVERIFY(!test::runTask(m_service->isAvailable()));
        QVERIFY(!test::runTask(m_service->isAvailable()));
        QCOMPARE(configRequests(), 2);
        // From here on this answer takes over from the 404. The same service object picks it up,
        // so an earlier refusal is not remembered.
        m_fx->server.onJson("GET", kConfigPath, 200, configBody("K-1", "hyb-1", "sat-1"));
        QVERIFY(test::runTask(m_service->isAvailable()));
        QCOMPARE(configRequests(), 3);
    }

    // The base map the map page opens on, and the message when Google has
    // to give way to Esri.
    void setupBasemap_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<MapBasemap>("current");
        QTest::addColumn<MapBasemap>("expected");
        QTest::addColumn<bool>("googleAvailable");
        const QByteArray good = configBody("K-1", "hyb-1", "sat-1");
        // An available Google hybrid wins over whatever base map was current; the current one
        // matters only when Google cannot be had.
        QTest::newRow("google available") << 200 << good << MapBasemap::esri << MapBasemap::googleHybrid << true;
        QTest::newRow("google available over osm") << 200 << good << MapBasemap::osm << MapBasemap::googleHybrid
                                                   << true;
        QTest::newRow("error status keeps esri") << 500 << QByteArray("{}") << MapBasemap::esri << MapBasemap::esri
                                                 << false;
        QTest::newRow("google base map falls to esri")
            << 500 << QByteArray("{}") << MapBasemap::googleSatellite << MapBasemap::esri << false;
        // Status 200 with an empty key counts as no Google. Only a Google base map has to give
        // way, so OpenStreetMap is kept and not swapped for Esri.
        QTest::newRow("osm stays without google") << 200 << configBody("", "h", "s") << MapBasemap::osm
                                                  << MapBasemap::osm << false;
    }

    void setupBasemap()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(MapBasemap, current);
        QFETCH(MapBasemap, expected);
        QFETCH(bool, googleAvailable);
        m_fx->server.onJson("GET", kConfigPath, status, body);

        const BasemapSetup setup = test::runTask(m_service->setupBasemap(current));

        QCOMPARE(setup.basemap, expected);
        QCOMPARE(setup.googleAvailable, googleAvailable);
        // The dereference holds in each row: Google is expected only where a good answer is
        // scripted, and Esri and OpenStreetMap need no configuration.
        QCOMPARE(setup.urlTemplate, *templateOf(expected));
        QCOMPARE(setup.maxNativeZoom, basemapMaxNativeZoom(expected));
        QCOMPARE(setup.attribution, basemapAttribution(expected));
        QVERIFY(!setup.message); // only a Google base map without a template has one
    }

    // The cache key: version-5 UUIDs in the URL namespace of the style (for
    // Google), host and path; the query, and so the session and the API key,
    // never enters it.
    void cacheKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        // The registry is static and not part of a service, so the entries made while the table is
        // built are still there when the rows run. The blanks around key-hyb-a must be trimmed, as
        // the URL below carries it without them.
        BoviraTileCache::registerSession(QStringLiteral("hybrid"), QStringLiteral(" key-hyb-a "));
        BoviraTileCache::registerSession(QStringLiteral("hybrid"), QStringLiteral("key-hyb-b"));
        BoviraTileCache::registerSession(QStringLiteral("satellite"), QStringLiteral("key-sat-a"));
        const QString tile = kGoogleHost + QStringLiteral("/v1/2dtiles/15/11883/18203");
        // Shared by two rows: a style may have several sessions registered, and tiles stored under
        // an old one must still be found after a renewal.
        const QString hybrid = QStringLiteral("a22691e9-bb6d-5785-8bb2-97ad4961ae3e");
        QTest::newRow("hybrid session") << tile + "?session=key-hyb-a&key=SECRET" << hybrid;
        QTest::newRow("another hybrid session, another key") << tile + "?session=key-hyb-b&key=OTHER" << hybrid;
        QTest::newRow("satellite session") << tile + "?session=key-sat-a&key=SECRET"
                                           << "b2ba9e2a-2f51-5628-9ea6-75619cd4959c";
        // A session that belongs to no known style gives the same key as no session at all, so it
        // is keyed by host and path alone.
        QTest::newRow("unregistered session") << tile + "?session=never-seen&key=SECRET"
                                              << "90d750c1-84b3-5f75-a912-0b8c82ea21f1";
        QTest::newRow("no session") << tile + "?key=SECRET" << "90d750c1-84b3-5f75-a912-0b8c82ea21f1";
        const QString esri = QStringLiteral("https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/"
                                            "MapServer/tile/15/18203/11883");
        QTest::newRow("esri") << esri << "bef3db8b-9ba9-5a51-bb4c-de8921d3a2f5";
        QTest::newRow("esri with a query") << esri + "?blankTile=false" << "bef3db8b-9ba9-5a51-bb4c-de8921d3a2f5";
        QTest::newRow("osm") << "https://tile.openstreetmap.org/15/11883/18203.png"
                             << "f5c875b6-cfce-57d9-b3b9-cc7fa8e1014a";
        // The blank in the host makes this an invalid URL, yet it must still get a fixed key and
        // not an empty one.
        QTest::newRow("unreadable URL") << "http://exa mple.com/1/2/3.png" << "9e930c62-940a-524f-b8d7-9dbba1781085";
    }

    void cacheKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        // The second argument tells which host counts as Google, and so for which URLs the session
        // is looked up.
        QCOMPARE(BoviraTileCache::cacheKeyForTileUrl(url, QUrl(kGoogleHost)), key);
    }

    // The service keys its own Google host's URLs by style, wherever it is.
    void serviceKeysItsGoogleHost()
    {
        // This test registers no session itself; fetching the templates below has to make both
        // known to the cache with their styles.
        m_fx->server.onJson("GET", kConfigPath, 200, configBody("K-1", "loop-hyb", "loop-sat"));
        const QString hybridTile = fillTileUrl(*templateOf(MapBasemap::googleHybrid), 3, 4, 5);
        const QString satelliteTile = fillTileUrl(*templateOf(MapBasemap::googleSatellite), 3, 4, 5);
        const QString base = m_fx->server.baseUrl().toString();
        // The same tile path with a session nobody registered, so its key lacks the style part and
        // differs from the hybrid one.
        const QString unknownSession = base + QStringLiteral("/google/v1/2dtiles/3/4/5?session=x&key=K-1");
        QVERIFY(m_service->cacheKeyForTileUrl(hybridTile) != m_service->cacheKeyForTileUrl(satelliteTile));
        QVERIFY(m_service->cacheKeyForTileUrl(hybridTile) != m_service->cacheKeyForTileUrl(unknownSession));
        // Builds the expected key by hand from style, host and path joined with bars. The port is
        // not part of the name, so the result is the same whichever port the loopback server got.
        QCOMPARE(m_service->cacheKeyForTileUrl(hybridTile),
                 QUuid::createUuidV5(QUuid(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8")),
                                     QStringLiteral("hybrid|127.0.0.1|/api/v1/google/v1/2dtiles/3/4/5"))
                     .toString(QUuid::WithoutBraces));
        // Another service's Google URL on this host is not Google here.
        const QString esriLike = base + QStringLiteral("/esri/v1/2dtiles/3/4/5?session=loop-hyb");
        // The session is the registered hybrid one, but the path lies outside the /google folder.
        // The key therefore has no style in front: matching the host name alone would be wrong
        // here.
        QCOMPARE(m_service->cacheKeyForTileUrl(esriLike),
                 QUuid::createUuidV5(QUuid(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8")),
                                     QStringLiteral("127.0.0.1|/api/v1/esri/v1/2dtiles/3/4/5"))
                     .toString(QUuid::WithoutBraces));
    }
};

// Returns the number of failed tests, or another nonzero value on error. The caller must already
// have created the application object, since the network calls and QTRY_VERIFY need its event
// loop.
int runTileSourcesTests(int argc, char **argv)
{
    TestTileSources test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tile_sources.moc"
