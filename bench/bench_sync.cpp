// The pull of a farm with 20,000 animals and 20,000 weighings from the fake
// server, beside the same answer parsed and written by raw prepared
// statements in one transaction; and the push of 2,000 queue entries.

#include "bench_args.h"
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "data/sync/sync_repository.h"
#include "support/fake_server.h"
#include "support/memory_secure_store.h"
#include "util/bovira_paths.h"
#include "util/memory_release.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>

using namespace bovira;

namespace {

// The herd size; "--animals N" sets another.
int s_animals = 20000;
constexpr int kWeights = 20000;
constexpr int kEntries = 2000;

template <typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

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

// Each timed side starts from a heap handed back to the system, with no
// worker busy: neither reuses the pages that the other touched before it.
void startClean()
{
    QThreadPool::globalInstance()->waitForDone();
    releaseFreedMemory();
}

// The plain baseline: parse the answer and write the same columns.
double rawPull(const QString &path, const QByteArray &body)
{
    {
        db::AppDatabase schema([path] { return path; });
        schema.customSelect(QStringLiteral("SELECT 1"));
    }
    startClean();
    QElapsedTimer timer;
    timer.start();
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
        const QDateTime updated = QDateTime::fromString(
            QString::fromStdString(animal["updated_at"].get<std::string>()), Qt::ISODate);
        sqlite3_bind_int64(cattle, i++, updated.toSecsSinceEpoch());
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
        const QDateTime recorded = QDateTime::fromString(
            QString::fromStdString(weight["recorded_at"].get<std::string>()), Qt::ISODate);
        sqlite3_bind_int64(weights, 4, recorded.toSecsSinceEpoch());
        sqlite3_step(weights);
        sqlite3_reset(weights);
    }
    sqlite3_finalize(weights);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    s_animals = herdSizeArg(argc, argv, s_animals);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    BoviraPaths::setDocumentsDirectory(dir.path());
    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    test::MemorySecureStore secure;
    TokenStore tokens(secure, settings);
    test::FakeServer server;
    if (!server.listen())
        return 1;
    api::ApiConfig config;
    config.baseUrl = server.baseUrl();
    const auto client = std::make_shared<api::ApiClient>(tokens, std::function<void()>(), config);

    const QByteArray body = pullAnswer();
    server.onJson("GET", "/sync/pull/", 200, body);
    auto database = run(db::LocalDatabase::openForUser(QStringLiteral("bench")));
    const auto repository = std::make_shared<sync::SyncRepository>(client, database);

    // A request for the same answer, made and timed on its own before the
    // pull: what fetching and decoding the answer costs by itself. The pull
    // below makes its own request; this one is not a part of its time.
    QElapsedTimer timer;
    timer.start();
    QUrlQuery farmQuery;
    farmQuery.addQueryItem(QStringLiteral("farm"), QStringLiteral("F"));
    run(client->get(QStringLiteral("/sync/pull/"), farmQuery));
    const double requestAlone = double(timer.nsecsElapsed()) / 1e6;
    startClean();
    timer.restart();
    const sync::SyncResult pulled = run(repository->pullFarm(QStringLiteral("F"), true));
    const double ours = double(timer.nsecsElapsed()) / 1e6;
    const double raw = rawPull(dir.filePath(QStringLiteral("raw.sqlite")), body);
    std::printf("pull of %d animals and %d weighings (%lld KB answer)\n", s_animals, kWeights, qint64(body.size() / 1024));
    std::printf("  pullFarm (its request included): %8.0f ms (%d animals)\n", ours, pulled.pulled);
    std::printf("  parse + raw statements:          %8.0f ms\n", raw);
    std::printf("  ratio:                           %8.2f (target <= 1.50)\n", ours / raw);
    printFigure("pullFarm", ours, "ms");
    printFigure("parse + raw statements", raw, "ms");
    std::printf("  a separate request, timed alone: %8.0f ms (the same answer read and decoded, made before\n"
                "                                               the pull; not a part of the pullFarm time)\n",
                requestAlone);

    server.onJson("POST", "/farm-expenses/", 201, "{}");
    database->transaction([&] {
        for (int i = 0; i < kEntries; ++i) {
            Json payload = Json::object();
            payload["id"] = numbered("e", i);
            payload["farm"] = "F";
            payload["amount"] = 10.5;
            database->enqueue(QDateTime::currentDateTimeUtc(), QStringLiteral("farm_expense"),
                              QStringLiteral("e%1").arg(i), QStringLiteral("F"), QStringLiteral("create"), payload);
        }
    });
    timer.restart();
    const sync::PushResult pushed = run(repository->pushQueue(std::nullopt));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("push of %d entries on loopback: %.0f entries/s (%d accepted)\n", kEntries, pushed.pushed / seconds,
                pushed.pushed);
    return 0;
}
