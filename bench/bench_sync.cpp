// The pull of a farm with 20,000 animals and 20,000 weighings from the fake
// server, beside the same work done plainly: the same answer fetched by a
// bare QNetworkAccessManager, parsed whole and written by raw prepared
// statements in one transaction; and the push of 2,000 queue entries.
//
//   bench_sync [--animals N]
//
// Each side runs in a fresh process of this program (--side pull, --side
// raw), which takes the answer on its standard input (it is made once, by
// the first process), serves it from the fake server, makes one small
// request through the client that it fetches with, then does its work twice,
// each time into a new database, and times the second. So both sides start
// from the same allocator state: a heap that has held the same work once,
// and no pages that the other side or the making of the answer touched.
// (What a process spends on fresh pages varies greatly between machines,
// and in a virtual machine it can be more than the work itself.) The sides
// alternate, kRounds times each; the best of each counts.

#include "bench_args.h"
#include "bench_support.h"
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "data/sync/sync_repository.h"
#include "support/fake_server.h"
#include "support/memory_secure_store.h"
#include "util/bovira_paths.h"
#include "util/iso_datetime.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

using namespace bovira;

namespace {

// The herd size; "--animals N" sets another.
int s_animals = 20000;
constexpr int kWeights = 20000;
constexpr int kEntries = 2000;
constexpr int kRounds = 3;
// The most our pull may take against the plain one.
constexpr double kGoalRatio = 1.5;
// The longest a side may take.
constexpr int kSideLimitMs = 300000;

std::string numbered(const char *prefix, int i)
{
    return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i).toStdString();
}

QByteArray pullAnswer()
{
    Json answer = Json::object();
    answer["farm_id"] = "F";
    answer["server_time"] = "2024-05-01T12:00:00Z";
    answer["full"] = true;
    Json cattle = Json::array();
    for (int i = 0; i < s_animals; ++i) {
        Json animal = Json::object();
        animal["id"] = numbered("animal-", i);
        animal["farm"] = "F";
        animal["uid"] = numbered("UID", i);
        animal["name"] = numbered("Animal ", i);
        animal["electronic_tag"] = std::to_string(982000000000000ll + i);
        animal["category"] = "novilha";
        animal["breed"] = "nelore";
        animal["status"] = "active";
        animal["current_weight_kg"] = 300.5 + i % 100;
        animal["updated_at"] = "2024-04-01T10:00:00Z";
        cattle.push_back(std::move(animal));
    }
    answer["cattle"] = std::move(cattle);
    Json weights = Json::array();
    for (int i = 0; i < kWeights; ++i) {
        Json weight = Json::object();
        weight["id"] = numbered("weight-", i);
        weight["cattle"] = numbered("animal-", i % s_animals);
        weight["weight_kg"] = 250.0 + i % 200;
        weight["recorded_at"] = "2024-03-01T08:00:00Z";
        weights.push_back(std::move(weight));
    }
    answer["weights"] = std::move(weights);
    return QByteArray::fromStdString(answer.dump());
}

// The whole body of a GET, through a bare QNetworkAccessManager.
QByteArray fetch(QNetworkAccessManager &manager, const QUrl &url)
{
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

struct RawTimes
{
    double ms = 0;      // all of it
    double fetchMs = 0; // the fetch alone
};

// The plain baseline: fetch the answer, parse it and write the same columns.
RawTimes rawPull(const QString &path, QNetworkAccessManager &manager, const QUrl &url)
{
    {
        db::AppDatabase schema([path] { return path; });
        schema.customSelect(QStringLiteral("SELECT 1"));
    }
    RawTimes times;
    QElapsedTimer timer;
    timer.start();
    const QByteArray body = fetch(manager, url);
    times.fetchMs = msSince(timer);
    const Json answer = Json::parse(body.constBegin(), body.constEnd());
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt *cattle = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO cattle (id, farm_id, uid, name, electronic_tag, category, breed, status, "
                       "current_weight_kg, updated_at, dirty) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0) "
                       "ON CONFLICT (id) DO UPDATE SET farm_id = excluded.farm_id, uid = excluded.uid, "
                       "name = excluded.name, electronic_tag = excluded.electronic_tag, category = excluded.category, "
                       "breed = excluded.breed, status = excluded.status, current_weight_kg = excluded.current_weight_kg, "
                       "updated_at = excluded.updated_at, dirty = 0",
                       -1, &cattle, nullptr);
    for (const Json &animal : answer["cattle"]) {
        int i = 1;
        for (const char *key : {"id", "farm", "uid", "name", "electronic_tag", "category", "breed", "status"}) {
            const std::string &text = animal[key].get_ref<const std::string &>();
            sqlite3_bind_text(cattle, i++, text.data(), int(text.size()), SQLITE_TRANSIENT);
        }
        sqlite3_bind_double(cattle, i++, animal["current_weight_kg"].get<double>());
        // The same date parser as the pull's.
        const std::optional<QDateTime> updated =
            parseIso8601(QString::fromStdString(animal["updated_at"].get<std::string>()));
        sqlite3_bind_int64(cattle, i++, updated->toSecsSinceEpoch());
        sqlite3_step(cattle);
        sqlite3_reset(cattle);
    }
    sqlite3_finalize(cattle);
    sqlite3_stmt *weights = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO weight_records (id, cattle_id, weight_kg, recorded_at, method, notes) "
                       "VALUES (?, ?, ?, ?, 'scale', '') ON CONFLICT (id) DO UPDATE SET cattle_id = excluded.cattle_id, "
                       "weight_kg = excluded.weight_kg, recorded_at = excluded.recorded_at",
                       -1, &weights, nullptr);
    for (const Json &weight : answer["weights"]) {
        const std::string &id = weight["id"].get_ref<const std::string &>();
        const std::string &cattleId = weight["cattle"].get_ref<const std::string &>();
        sqlite3_bind_text(weights, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(weights, 2, cattleId.data(), int(cattleId.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(weights, 3, weight["weight_kg"].get<double>());
        const std::optional<QDateTime> recorded =
            parseIso8601(QString::fromStdString(weight["recorded_at"].get<std::string>()));
        sqlite3_bind_int64(weights, 4, recorded->toSecsSinceEpoch());
        sqlite3_step(weights);
        sqlite3_reset(weights);
    }
    sqlite3_finalize(weights);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    times.ms = msSince(timer);
    return times;
}

// What every process of this benchmark prepares before it times anything.
struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    test::MemorySecureStore secure;
    std::unique_ptr<TokenStore> tokens;
    test::FakeServer server;
    std::shared_ptr<api::ApiClient> client;

    bool open(const QByteArray &answer)
    {
        BoviraPaths::setDocumentsDirectory(dir.path());
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        tokens = std::make_unique<TokenStore>(secure, *settings);
        if (!server.listen())
            return false;
        api::ApiConfig config;
        config.baseUrl = server.baseUrl();
        client = std::make_shared<api::ApiClient>(*tokens, std::function<void()>(), config);
        server.onJson("GET", "/sync/pull/", 200, answer);
        server.onJson("GET", "/farms/", 200, "[]");
        return true;
    }

    QUrl url(const QString &path) const
    {
        QUrl address = server.baseUrl();
        address.setPath(address.path() + path);
        return address;
    }
};

struct PullTime
{
    double ms = 0;
    int animals = 0;
};

// pullFarm into a new database file.
PullTime pullInto(Fixture &fixture, const QString &file)
{
    const QString path = fixture.dir.filePath(file);
    const auto database = std::make_shared<db::AppDatabase>([path] { return path; });
    database->customSelect(QStringLiteral("SELECT 1")); // open and create the schema first
    const auto repository = std::make_shared<sync::SyncRepository>(fixture.client, database);
    QThreadPool::globalInstance()->waitForDone();
    PullTime time;
    QElapsedTimer timer;
    timer.start();
    time.animals = waitForTask(repository->pullFarm(QStringLiteral("F"), true)).pulled;
    time.ms = msSince(timer);
    // Its answer is freed on a worker.
    QThreadPool::globalInstance()->waitForDone();
    return time;
}

// --side pull|raw: one side in this process. Prints its time in ms, the
// animals it wrote and the time of its fetch alone (the plain side's).
int side(const char *which)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 1;
    const QByteArray answer = input.readAll();
    Fixture fixture;
    if (answer.isEmpty() || !fixture.open(answer))
        return 1;
    double ms = 0;
    double fetchMs = 0;
    int animals = 0;
    if (std::strcmp(which, "pull") == 0) {
        waitForTask(fixture.client->get(QStringLiteral("/farms/")));
        pullInto(fixture, QStringLiteral("first.sqlite"));
        const PullTime time = pullInto(fixture, QStringLiteral("pull.sqlite"));
        ms = time.ms;
        animals = time.animals;
    } else if (std::strcmp(which, "raw") == 0) {
        QNetworkAccessManager manager;
        fetch(manager, fixture.url(QStringLiteral("/farms/")));
        QUrl url = fixture.url(QStringLiteral("/sync/pull/"));
        url.setQuery(QStringLiteral("farm=F"));
        rawPull(fixture.dir.filePath(QStringLiteral("first.sqlite")), manager, url);
        const RawTimes times = rawPull(fixture.dir.filePath(QStringLiteral("raw.sqlite")), manager, url);
        ms = times.ms;
        fetchMs = times.fetchMs;
        animals = s_animals;
    } else {
        return 2;
    }
    std::printf("%.3f %d %.3f\n", ms, animals, fetchMs);
    return 0;
}

struct SideTime
{
    double ms = 0;
    int animals = 0;
    double fetchMs = 0;
    bool ok = false;
};

SideTime runSide(const char *which, const QByteArray &answer)
{
    const std::optional<QList<QByteArray>> fields = runProcessFigures(
        {.arguments = {QStringLiteral("--side"), QString::fromLatin1(which), QStringLiteral("--animals"),
                       QString::number(s_animals)},
         .limitMs = kSideLimitMs,
         .input = answer},
        3);
    SideTime time;
    if (!fields)
        return time;
    time.ms = fields->at(0).toDouble(&time.ok);
    time.animals = fields->at(1).toInt();
    time.fetchMs = fields->at(2).toDouble();
    return time;
}

} // namespace

int main(int argc, char *argv[])
{
    s_animals = herdSizeArg(argc, argv, s_animals);
    QCoreApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--side") == 0)
        return side(argv[2]);

    const QByteArray answer = pullAnswer();
    double ours = std::numeric_limits<double>::infinity();
    SideTime raw;
    raw.ms = ours;
    int pulled = 0;
    for (int round = 0; round < kRounds; ++round) {
        const SideTime pull = runSide("pull", answer);
        const SideTime plain = runSide("raw", answer);
        if (!pull.ok || !plain.ok) {
            std::fprintf(stderr, "a side failed\n");
            return 1;
        }
        ours = std::min(ours, pull.ms);
        if (plain.ms < raw.ms)
            raw = plain;
        pulled = pull.animals;
    }
    std::printf("pull of %d animals and %d weighings (%lld KB answer; best of %d, each side in a fresh process)\n",
                s_animals, kWeights, qint64(answer.size() / 1024), kRounds);
    std::printf("  pullFarm (its request included):   %8.0f ms (%d animals)\n", ours, pulled);
    std::printf("  fetch + parse + raw statements:    %8.0f ms (the fetch %.0f ms of it)\n", raw.ms, raw.fetchMs);
    const double ratio = ours / raw.ms;
    std::printf("  ratio:                             %8.2f (goal <= %.2f: %s)\n", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "met" : "NOT MET");
    printFigure("pullFarm", ours, "ms");
    printFigure("fetch + parse + raw statements", raw.ms, "ms");

    Fixture fixture;
    if (!fixture.open(answer))
        return 1;
    const std::shared_ptr<db::AppDatabase> opened =
        waitForTask(db::LocalDatabase::openForUser(QStringLiteral("bench")));
    const auto repository = std::make_shared<sync::SyncRepository>(fixture.client, opened);
    db::AppDatabase &database = *opened;
    fixture.server.onJson("POST", "/farm-expenses/", 201, "{}");
    database.transaction([&] {
        for (int i = 0; i < kEntries; ++i) {
            Json payload = Json::object();
            payload["id"] = numbered("e", i);
            payload["farm"] = "F";
            payload["amount"] = 10.5;
            database.enqueue(QDateTime::currentDateTimeUtc(), QStringLiteral("farm_expense"),
                             QStringLiteral("e%1").arg(i), QStringLiteral("F"), QStringLiteral("create"), payload);
        }
    });
    QElapsedTimer timer;
    timer.start();
    const sync::PushResult pushed = waitForTask(repository->pushQueue(std::nullopt));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("push of %d entries on loopback: %.0f entries/s (%d accepted)\n", kEntries, pushed.pushed / seconds,
                pushed.pushed);
    return 0;
}
