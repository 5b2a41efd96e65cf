#include "data/media/server_photo_loader.h"
#include "support/chunked_flood.h"
#include "support/fake_server.h"
#include "support/manual_timers.h"
#include "support/run_task.h"
#include "support/test_images.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::media;

namespace {

QCoro::Task<std::optional<QString>> aToken()
{
    co_return QStringLiteral("tok-123");
}

QCoro::Task<std::optional<QString>> noToken()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> emptyToken()
{
    co_return QString();
}

// A small PNG: 8 x 6 pixels of one colour.
QByteArray png()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpeg()
{
    return test::stripedJpeg();
}

test::ScriptedAnswer photoAnswer()
{
    test::ScriptedAnswer answer;
    answer.body = png();
    answer.contentType = "image/png";
    return answer;
}

// The address of `path` under the server's base, with another host or
// scheme when asked.
QString urlOn(const test::FakeServer &server, const QString &path, const QString &host = {},
              const QString &scheme = {})
{
    QUrl url = server.baseUrl();
    url.setPath(url.path() + path);
    if (!host.isEmpty())
        url.setHost(host);
    if (!scheme.isEmpty())
        url.setScheme(scheme);
    return url.toString();
}

} // namespace

class TestPhotoFetch : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::FakeServer> m_api;
    std::unique_ptr<test::FakeServer> m_other;

private Q_SLOTS:
    void init()
    {
        m_api = std::make_unique<test::FakeServer>();
        m_other = std::make_unique<test::FakeServer>();
        QVERIFY(m_api->listen());
        QVERIFY(m_other->listen());
        m_api->on("GET", QStringLiteral("/media/a.png"), photoAnswer());
        m_other->on("GET", QStringLiteral("/media/a.png"), photoAnswer());
    }

    void cleanup()
    {
        m_api.reset();
        m_other.reset();
    }

    // The token goes to the API's own origin over https, or over http when
    // the API is on this machine; never to another scheme, host or port.
    void tokenOnlyToTheApiOrigin_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("carries");
        const QString api = QStringLiteral("https://api.bovira.com.br/api/v1");
        QTest::newRow("https, same origin") << api << "https://api.bovira.com.br/media/a.jpg" << true;
        QTest::newRow("https, default port written") << api << "https://api.bovira.com.br:443/m/a.jpg" << true;
        QTest::newRow("https, host in capitals") << api << "https://API.Bovira.com.br/m/a.jpg" << true;
        QTest::newRow("another host") << api << "https://cdn.bovira.com.br/media/a.jpg" << false;
        QTest::newRow("a look-alike host") << api << "https://api.bovira.com.br.evil.net/a.jpg" << false;
        QTest::newRow("another port") << api << "https://api.bovira.com.br:8443/media/a.jpg" << false;
        QTest::newRow("plain http to the API host") << api << "http://api.bovira.com.br/media/a.jpg" << false;
        QTest::newRow("http API off this machine") << "http://api.bovira.com.br/api/v1"
                                                   << "http://api.bovira.com.br/media/a.jpg" << false;
        QTest::newRow("http API on 127.0.0.1") << "http://127.0.0.1:8765/api/v1"
                                               << "http://127.0.0.1:8765/media/a.jpg" << true;
        QTest::newRow("http API on localhost") << "http://localhost:8765/api/v1"
                                               << "http://localhost:8765/media/a.jpg" << true;
        QTest::newRow("http API on ::1") << "http://[::1]:8765/api/v1" << "http://[::1]:8765/media/a.jpg" << true;
        QTest::newRow("loopback API, other port") << "http://127.0.0.1:8765/api/v1"
                                                  << "http://127.0.0.1:9000/media/a.jpg" << false;
        QTest::newRow("not a web address") << api << "file:///etc/passwd" << false;
    }

    void tokenOnlyToTheApiOrigin()
    {
        QFETCH(QString, base);
        QFETCH(QString, target);
        QFETCH(bool, carries);
        QCOMPARE(mayCarryAccessToken(QUrl(base), QUrl(target)), carries);
    }

    // A photo is fetched wherever it is; the header only where it may go.
    void fetchSendsTheHeaderOnlyToTheApi_data()
    {
        QTest::addColumn<QString>("where"); // "api", "other port", "other host", "other scheme", "relative"
        QTest::addColumn<bool>("withHeader");
        QTest::newRow("the API's origin") << "api" << true;
        QTest::newRow("a path relative to the API") << "relative" << true;
        QTest::newRow("another port") << "other port" << false;
        QTest::newRow("another host, same port") << "other host" << false;
        QTest::newRow("plain http beside an https API") << "other scheme" << false;
    }

    void fetchSendsTheHeaderOnlyToTheApi()
    {
        QFETCH(QString, where);
        QFETCH(bool, withHeader);
        QUrl base = m_api->baseUrl();
        QString url = urlOn(*m_api, QStringLiteral("/media/a.png"));
        test::FakeServer *receiver = m_api.get();
        if (where == QLatin1String("relative")) {
            url = QStringLiteral("/api/v1/media/a.png");
        } else if (where == QLatin1String("other port")) {
            url = urlOn(*m_other, QStringLiteral("/media/a.png"));
            receiver = m_other.get();
        } else if (where == QLatin1String("other host")) {
            url = urlOn(*m_api, QStringLiteral("/media/a.png"), QStringLiteral("localhost"));
        } else if (where == QLatin1String("other scheme")) {
            base.setScheme(QStringLiteral("https"));
        }
        const ServerPhotoLoader loader(base, aToken);
        const QImage image = test::runTask(loader.load(url));

        QCOMPARE(image.size(), QSize(8, 6));
        QCOMPARE(receiver->requests().size(), 1);
        const QByteArray header = receiver->requests().constFirst().header("Authorization");
        QCOMPARE(header, withHeader ? QByteArray("Bearer tok-123") : QByteArray());
    }

    // Each hop of a redirect is judged on its own: the token stays on the
    // API's origin even when the API sends the fetch elsewhere.
    void redirectsDecideTheHeaderPerHop_data()
    {
        QTest::addColumn<bool>("toOther");
        QTest::newRow("to another origin") << true;
        QTest::newRow("within the API") << false;
    }

    void redirectsDecideTheHeaderPerHop()
    {
        QFETCH(bool, toOther);
        test::ScriptedAnswer redirect;
        redirect.status = 302;
        redirect.contentType.clear();
        const QString target = toOther ? urlOn(*m_other, QStringLiteral("/media/a.png"))
                                       : urlOn(*m_api, QStringLiteral("/media/a.png"));
        redirect.headers = {{"Location", target.toUtf8()}};
        m_api->on("GET", QStringLiteral("/media/moved.png"), redirect);

        const ServerPhotoLoader loader(m_api->baseUrl(), aToken);
        const QImage image = test::runTask(loader.load(urlOn(*m_api, QStringLiteral("/media/moved.png"))));

        QCOMPARE(image.size(), QSize(8, 6));
        QCOMPARE(m_api->requests().constFirst().header("Authorization"), QByteArray("Bearer tok-123"));
        const test::FakeServer &second = toOther ? *m_other : *m_api;
        QCOMPARE(second.count("GET", QStringLiteral("/media/a.png")), 1);
        QCOMPARE(second.requests().constLast().header("Authorization"),
                 toOther ? QByteArray() : QByteArray("Bearer tok-123"));
    }

    // Whatever goes wrong, the answer is a null image (the placeholder),
    // and at once: only an answer that does not come waits for the time-out.
    void failuresGiveNoImage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("drop");
        const QByteArray big(4096, 'x');
        QTest::newRow("an error status") << 404 << png() << 0 << false;
        QTest::newRow("a server error") << 500 << QByteArray("{}") << 0 << false;
        QTest::newRow("larger than the limit") << 200 << (png() + big) << 0 << false;
        QTest::newRow("slower than the time-out") << 200 << png() << 60000 << false;
        QTest::newRow("hung up without an answer") << 200 << png() << 0 << true;
        QTest::newRow("not a picture") << 200 << QByteArray("<html>no</html>") << 0 << false;
        // The decoder fills what is missing with grey: a cut-off picture is
        // refused, as a cut-off file is when a photo is set.
        QTest::newRow("a JPEG cut short") << 200 << jpeg().chopped(jpeg().size() / 3) << 0 << false;
        QTest::newRow("a JPEG without its end") << 200 << jpeg().chopped(2) << 0 << false;
    }

    // A whole JPEG passes the same checks.
    void wholeJpegIsShown()
    {
        test::ScriptedAnswer answer;
        answer.body = jpeg();
        answer.contentType = "image/jpeg";
        m_api->on("GET", QStringLiteral("/media/c.jpg"), answer);
        const ServerPhotoLoader loader(m_api->baseUrl(), aToken);
        QCOMPARE(test::runTask(loader.load(urlOn(*m_api, QStringLiteral("/media/c.jpg")))).size(), QSize(48, 32));
    }

    // A photo file that was cut short on disk is refused alike.
    void cutShortFileGivesNoImage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shown");
        QTest::newRow("whole JPEG") << jpeg() << true;
        QTest::newRow("JPEG cut short") << jpeg().chopped(jpeg().size() / 3) << false;
        QTest::newRow("PNG cut short") << png().chopped(12) << false;
    }

    void cutShortFileGivesNoImage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shown);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("photo.jpg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        QCOMPARE(!test::runTask(readPhotoFile(path)).isNull(), shown);
        QCOMPARE(!decodePhoto(bytes).isNull(), shown);
    }

    void failuresGiveNoImage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(bool, drop);
        test::ScriptedAnswer answer;
        answer.status = status;
        answer.body = body;
        answer.contentType = "image/png";
        answer.delayMs = delayMs;
        answer.dropConnection = drop;
        m_api->on("GET", QStringLiteral("/media/b.png"), answer);

        PhotoFetchLimits limits;
        limits.maxBytes = 2048;
        limits.timeout = std::chrono::milliseconds(300);
        // The time-out runs on manual time: it never ends a fetch unless the
        // test moves time on.
        test::ManualTimers time;
        const ServerPhotoLoader loader(m_api->baseUrl(), aToken, limits);
        QCoro::Task<QImage> loading = loader.load(urlOn(*m_api, QStringLiteral("/media/b.png")));
        // Asked (Qt asks once more after a hang-up).
        QTRY_VERIFY(m_api->count("GET", QStringLiteral("/media/b.png")) >= 1);
        if (delayMs > 0) {
            // The answer is held back: the fetch waits until its time is up.
            QVERIFY(!loading.isReady());
            time.advance(limits.timeout - std::chrono::milliseconds(1));
            QVERIFY(!loading.isReady());
            time.advance(std::chrono::milliseconds(1));
        }
        const QImage image = test::runTask(std::move(loading));
        QVERIFY(image.isNull());
    }

    // Without a token, or for an address that is not http(s), nothing is
    // asked of any server.
    void nothingIsFetchedWithoutTokenOrWebAddress_data()
    {
        QTest::addColumn<int>("token"); // 0 none, 1 empty, 2 present
        QTest::addColumn<QString>("url");
        QTest::newRow("no token") << 0 << "api";
        QTest::newRow("an empty token") << 1 << "api";
        QTest::newRow("a file address") << 2 << "file:///etc/hostname";
        QTest::newRow("a data address") << 2 << "data:image/png;base64,AAAA";
        QTest::newRow("no address") << 2 << "  ";
    }

    void nothingIsFetchedWithoutTokenOrWebAddress()
    {
        QFETCH(int, token);
        QFETCH(QString, url);
        ServerPhotoLoader::AccessReader reader = token == 0 ? ServerPhotoLoader::AccessReader(noToken)
                                                 : token == 1 ? ServerPhotoLoader::AccessReader(emptyToken)
                                                              : ServerPhotoLoader::AccessReader(aToken);
        if (url == QLatin1String("api"))
            url = urlOn(*m_api, QStringLiteral("/media/a.png"));
        const ServerPhotoLoader loader(m_api->baseUrl(), reader);
        QVERIFY(test::runTask(loader.load(url)).isNull());
        QCOMPARE(m_api->requests().size(), 0);
    }

    // Too many redirects end the fetch.
    // An answer that states no length and runs past the bound while this
    // thread is busy (a long paint, a large decode): what waits unread is
    // bounded, the sender is held back, and the fetch is dropped once the
    // thread runs again.
    void aChunkedAnswerPastTheBoundIsDroppedWhileTheThreadIsBusy()
    {
        constexpr qint64 kBound = 1024 * 1024;
        test::ChunkedFlood flood(kBound + test::kFloodMargin, test::kFloodStall);
        QVERIFY(flood.listening());
        PhotoFetchLimits limits;
        limits.maxBytes = kBound;
        limits.timeout = std::chrono::milliseconds::max();
        ServerPhotoLoader loader(flood.url(QStringLiteral("api/v1")), aToken, limits);
        bool done = false;
        QImage image(1, 1, QImage::Format_RGB32);
        [](ServerPhotoLoader loader, QString url, bool &done, QImage &image) -> QCoro::Task<> {
            image = co_await loader.load(url);
            done = true;
        }(loader, flood.url(QStringLiteral("media/big.jpg")).toString(), done, image);
        QTRY_VERIFY_WITH_TIMEOUT(flood.requested(), 20000);

        QVERIFY(flood.waitUntilSentOrStalled()); // this thread busy meanwhile
        QVERIFY(!flood.sentEverything());
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(image.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(flood.clientClosed(), 20000);
        QVERIFY(!flood.sentEverything());
    }

    void redirectLoopsEnd()
    {
        test::ScriptedAnswer loop;
        loop.status = 302;
        loop.contentType.clear();
        loop.headers = {{"Location", urlOn(*m_api, QStringLiteral("/media/loop.png")).toUtf8()}};
        m_api->on("GET", QStringLiteral("/media/loop.png"), loop);
        PhotoFetchLimits limits;
        limits.maxRedirects = 3;
        const ServerPhotoLoader loader(m_api->baseUrl(), aToken, limits);
        QVERIFY(test::runTask(loader.load(urlOn(*m_api, QStringLiteral("/media/loop.png")))).isNull());
        QCOMPARE(m_api->count("GET", QStringLiteral("/media/loop.png")), 4);
    }
};

int runPhotoFetchTests(int argc, char **argv)
{
    TestPhotoFetch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_photo_fetch.moc"
