// A sync while a new animal that the server refused waits in the queue,
// beside an idle sync of the same farm: both push what waits, read the farm
// list and pull what changed since the last pull. The refused create must
// cost its one request and no more: the farm is never pulled whole for it.
//
//   bench_refused_create [--animals N] [--runs R]
//
// The farm holds N animals (50,000 by default), pulled whole once before
// anything is timed. The sides alternate, R times each (7 by default); the
// medians count.

#include "bench_args.h"
#include "bench_support.h"
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/cattle/cattle_repository.h"
#include "data/db/app_database.h"
#include "data/sync/sync_repository.h"
#include "server_thread.h"
#include "support/herd_answer.h"
#include "support/memory_secure_store.h"
#include "util/bovira_paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace bovira;

namespace {

// The most a sync with the refused create may take against an idle one.
constexpr double kGoalRatio = 1.2;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// One timed sync of every farm; fails the benchmark when the sync does not
// end as `expected` says (the create refused, or nothing to send).
double timedSync(sync::SyncRepository &repository, int expectedFailures)
{
    QThreadPool::globalInstance()->waitForDone();
    QElapsedTimer timer;
    timer.start();
    const sync::AllFarmsSyncResult result = waitForTask(repository.syncAll(false));
    const double ms = msSince(timer);
    if (result.push.failed != expectedFailures || result.errors.size() != expectedFailures || result.pulled != 0) {
        std::fprintf(stderr, "unexpected sync: %d failed, %d pulled, first error: %s\n", result.push.failed,
                     result.pulled, qPrintable(result.errors.value(0)));
        std::exit(2);
    }
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int animals = herdSizeArg(argc, argv, 50000);
    const int runs = countArg(argc, argv, "--runs", 7);

    QTemporaryDir dir;
    BoviraPaths::setDocumentsDirectory(dir.path());
    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    test::MemorySecureStore secure;
    TokenStore tokens(secure, settings);
    ServerThread server;
    if (!server.listening())
        return 2;
    // The whole farm without "since"; nothing changed since the last pull
    // with it. A new animal is refused for its data, as the real server
    // refuses an electronic tag another animal carries.
    const QByteArray whole = test::herdAnswer(animals, "2024-05-01T12:00:00Z");
    const QByteArray nothingNew =
        R"({"farm_id":"F","server_time":"2024-05-01T12:00:00Z","full":false,"cattle":[],"weights":[]})";
    std::atomic<int> wholePulls = 0;
    QUrl baseUrl;
    server.call([&](test::FakeServer &fake) {
        baseUrl = fake.baseUrl();
        fake.setHandler("GET", "/sync/pull/", [&](const test::RecordedRequest &request) {
            const bool since = request.query.hasQueryItem(QStringLiteral("since"));
            wholePulls += since ? 0 : 1;
            return test::reply(200, since ? nothingNew : whole);
        });
        fake.onJson("GET", "/farms/", 200, R"([{"id":"F","name":"Fazenda"}])");
        fake.onJson("POST", "/cattle/", 400,
                    R"({"electronic_tag":["Já existe um animal com este brinco eletrônico nesta fazenda."]})");
    });
    api::ApiConfig config;
    config.baseUrl = baseUrl;
    const auto client = std::make_shared<api::ApiClient>(tokens, std::function<void()>(), config);
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    const auto database = std::make_shared<db::AppDatabase>([path] { return path; });
    const auto repository = std::make_shared<sync::SyncRepository>(client, database);

    // The farm, pulled whole once; then one idle sync and the refusal.
    waitForTask(repository->syncAll(true));
    timedSync(*repository, 0);
    cattle::NewCattle given;
    given.farmId = QStringLiteral("F");
    given.name = QStringLiteral("Pintada");
    given.electronicTag = QStringLiteral("982000000000001");
    given.status = QStringLiteral("active");
    const auto herd = std::make_shared<cattle::CattleRepository>(database, media::PhotoStore());
    const QString refused = waitForTask(herd->createLocal(given)).id;
    const int wholeBefore = wholePulls;

    // The two sides, alternating: the create waits, or the queue is empty
    // (the create set aside and put back between runs).
    std::vector<double> idle;
    std::vector<double> waiting;
    for (int run = 0; run < runs; ++run) {
        waiting.push_back(timedSync(*repository, 1));
        const QList<db::SyncQueueRow> queued = database->pendingQueue();
        database->deleteQueueItem(queued.first().id);
        idle.push_back(timedSync(*repository, 0));
        database->enqueue(queued.first().clientUpdatedAt, queued.first().entity, queued.first().entityId,
                          queued.first().farmId, queued.first().op,
                          Json::parse(queued.first().payloadJson.toStdString()));
    }
    const double idleMs = median(idle);
    const double waitingMs = median(waiting);
    const double ratio = waitingMs / idleMs;
    std::printf("farm of %d animals, %d runs each side\n", animals, runs);
    std::printf("idle sync:                   %8.1f ms (median)\n", idleMs);
    std::printf("sync with a refused create:  %8.1f ms (median)\n", waitingMs);
    std::printf("ratio %.2f (goal <= %.1f); whole-farm pulls while it waited: %d\n", ratio, kGoalRatio,
                wholePulls - wholeBefore);
    Q_UNUSED(refused);
    return ratio <= kGoalRatio && wholePulls == wholeBefore ? 0 : 1;
}
