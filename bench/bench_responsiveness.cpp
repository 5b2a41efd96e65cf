// How long the interface thread goes without running its event loop while
// the sync and the backup work on a large farm. A 5 ms timer ticks on this
// (the interface) thread; for each operation the benchmark reports the
// largest gap between two ticks and the 99th percentile of the gaps, beside
// the target. The operations, on a farm of 20,000 and of 50,000 animals
// (or of "--animals N"):
//
//   - the full pull of the farm (one weighing per animal) into an empty
//     database, with the herd list's live query open;
//   - opening the herd list (its live query's first run) on the full farm;
//   - the same pull again, onto the farm that already holds its animals;
//   - the push of 100 edited animals, with the herd list's live query open;
//   - the backup export of the same database.
//
// A measured window lasts until the herd list has received its fresh rows.
// The fake server runs on a thread of its own, as a real server would be
// elsewhere: what it does is not counted against the interface thread.
// A missed target is printed, not turned into a failed exit: this reports.
//
// "--disk-writer" runs another process meanwhile that writes 512 MB files
// to the same folder, one after another, each synced: the window must not
// wait for a disk that somebody else keeps busy.
//
// "--gaps" prints each gap over half the target with the monotonic time it
// ended, to be lined up with a trace (perf record -k CLOCK_MONOTONIC).

#include "bench_args.h"
#include "bench_support.h"
#include "gap_meter.h"
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/backup/backup_service.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/sync/sync_repository.h"
#include "server_thread.h"
#include "support/fake_server.h"
#include "support/memory_secure_store.h"
#include "util/bovira_paths.h"
#include "util/code_pages.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <sched.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <iterator>
#include <vector>

using namespace bovira;

namespace {

constexpr int kTickMs = 5;
constexpr int kEdits = 100;
// How long the meter keeps running once the herd list has its fresh rows.
constexpr int kTailMs = 30;
// The longest the benchmark waits for the herd list after an operation, and
// after a pull that may change nothing it shows.
constexpr int kSettleLimitMs = 30000;
constexpr int kRepullSettleMs = 3000;
const QString kFarm = QStringLiteral("F");

struct FarmSize
{
    int animals;
    double targetMs; // no gap may be longer
};

constexpr FarmSize kSizes[] = {{20000, 50.0}, {50000, 100.0}};

std::string numbered(const char *prefix, int i)
{
    return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i).toStdString();
}



QByteArray pullAnswer(int animals)
{
    Json answer = Json::object();
    answer["farm_id"] = kFarm.toStdString();
    answer["server_time"] = "2024-05-01T12:00:00Z";
    answer["full"] = true;
    Json cattle = Json::array();
    for (int i = 0; i < animals; ++i) {
        Json animal = Json::object();
        animal["id"] = numbered("animal-", i);
        animal["farm"] = kFarm.toStdString();
        animal["uid"] = numbered("UID", i);
        animal["name"] = numbered("Animal ", i);
        animal["electronic_tag"] = std::to_string(982000000000000ll + i);
        animal["visual_tag_left"] = numbered("L", i);
        animal["sex"] = i % 2 ? "F" : "M";
        animal["category"] = "novilha";
        animal["breed"] = "nelore";
        animal["birth_date"] = "2022-03-04";
        animal["status"] = "active";
        animal["current_weight_kg"] = 300.5 + i % 100;
        animal["notes"] = "lote de recria";
        animal["updated_at"] = "2024-04-01T10:00:00Z";
        cattle.push_back(std::move(animal));
    }
    answer["cattle"] = std::move(cattle);
    Json weights = Json::array();
    for (int i = 0; i < animals; ++i) {
        Json weight = Json::object();
        weight["id"] = numbered("weight-", i);
        weight["cattle"] = numbered("animal-", i);
        weight["weight_kg"] = 250.0 + i % 200;
        weight["recorded_at"] = "2024-03-01T08:00:00Z";
        weights.push_back(std::move(weight));
    }
    answer["weights"] = std::move(weights);
    return QByteArray::fromStdString(answer.dump());
}

// The server's answer to an edit of animal `i`.
QByteArray editAnswer(int i)
{
    Json animal = Json::object();
    animal["id"] = numbered("animal-", i);
    animal["farm"] = kFarm.toStdString();
    animal["uid"] = numbered("UID", i);
    animal["name"] = numbered("Editado ", i);
    animal["category"] = "novilha";
    animal["breed"] = "nelore";
    animal["status"] = "active";
    animal["current_weight_kg"] = 410.0;
    animal["updated_at"] = "2024-05-02T09:00:00Z";
    return QByteArray::fromStdString(animal.dump());
}

// The local side of 100 edits, as the herd pages write them: the row and its
// queue entry, each edit in one transaction.
void editAnimals(db::AppDatabase &database)
{
    for (int i = 0; i < kEdits; ++i) {
        const QString id = QString::fromStdString(numbered("animal-", i));
        database.transaction([&] {
            db::CattleCompanion animal;
            animal.id = id;
            animal.farmId = kFarm;
            animal.uid = QString::fromStdString(numbered("UID", i));
            animal.name = QString::fromStdString(numbered("Editado ", i));
            animal.dirty = true;
            database.upsertCattle(animal);
            Json payload = Json::object();
            payload["name"] = numbered("Editado ", i);
            database.enqueue(QDateTime::currentDateTimeUtc(), QStringLiteral("cattle"), id, kFarm,
                             QStringLiteral("update"), payload);
        });
    }
}

struct Figure
{
    QString operation;
    double largestMs;
    double p99Ms;
    double targetMs;
    double elapsedMs;
    std::size_t ticks;
    int herdRuns;
};

void printFigure(const Figure &figure)
{
    const bool met = figure.largestMs <= figure.targetMs;
    std::printf("  %-46s largest gap %6.0f ms  p99 %5.0f ms  target <= %3.0f ms  %-7s (%5.0f ms, %4zu ticks, herd "
                "list ran %d times)\n",
                qPrintable(figure.operation), figure.largestMs, figure.p99Ms, figure.targetMs,
                met ? "met" : "NOT MET", figure.elapsedMs, figure.ticks, figure.herdRuns);
    ::printFigure(qPrintable(figure.operation + QStringLiteral(": largest gap")), figure.largestMs, "ms");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    code::mapOwnCodeInBackground(); // as the program does when a user's data opens
    QTemporaryDir dir;
    BoviraPaths::setDocumentsDirectory(dir.path());
    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    test::MemorySecureStore secure;
    TokenStore tokens(secure, settings);
    ServerThread server;
    if (!server.listening()) {
        std::fprintf(stderr, "the fake server could not listen\n");
        return 1;
    }
    QUrl baseUrl;
    server.call([&baseUrl](test::FakeServer &fake) { baseUrl = fake.baseUrl(); });
    api::ApiConfig config;
    config.baseUrl = baseUrl;
    const auto client = std::make_shared<api::ApiClient>(tokens, std::function<void()>(), config);

    QProcess diskWriter;
    if (hasArg(argc, argv, "--disk-writer")) {
        const QString ballast = dir.filePath(QStringLiteral("ballast"));
        // Another process: it runs on any core, not on the ones this
        // benchmark may have been pinned to (taskset), whose pinning a child
        // would otherwise inherit.
        diskWriter.setChildProcessModifier(&runOnAnyCore);
        diskWriter.start(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"),
                          QStringLiteral("trap 'kill $pid 2>/dev/null; exit' TERM; while :; do dd if=/dev/zero "
                                         "of='%1' bs=1M count=512 conv=fdatasync 2>/dev/null & pid=$!; wait $pid; "
                                         "done")
                              .arg(ballast)});
        if (!diskWriter.waitForStarted()) {
            std::fprintf(stderr, "the disk writer did not start\n");
            return 1;
        }
        std::printf("another process writes to the same disk meanwhile\n");
    }
    std::printf("largest gap between the ticks of a %d ms timer on the interface thread, per operation\n", kTickMs);
    std::vector<Figure> figures;
    GapMeter meter(kTickMs);
    bool allMet = true;
    // "--gaps": each gap over half the target, with the monotonic time it
    // ended (perf's and the kernel trace's clock), to find what made it.
    const bool traceGaps = hasArg(argc, argv, "--gaps");
    const auto report = [&meter, traceGaps](const Figure &figure) {
        printFigure(figure);
        if (!traceGaps)
            return;
        for (const auto &[gap, end] : meter.gapsOver(figure.targetMs / 2))
            std::printf("    gap of %.1f ms ending at monotonic %.6f s\n", gap,
                        meter.startMonotonicS() + end / 1000.0);
    };
    // "--animals N" measures one farm of that size (the target of the
    // nearer of the two sizes).
    std::vector<FarmSize> sizes(std::begin(kSizes), std::end(kSizes));
    const int asked = herdSizeArg(argc, argv, 0);
    if (asked > 0)
        sizes = {FarmSize{asked, asked <= 35000 ? kSizes[0].targetMs : kSizes[1].targetMs}};
    for (const FarmSize &size : sizes) {
        const QString user = QStringLiteral("bench-%1").arg(size.animals);
        const QByteArray body = pullAnswer(size.animals);
        server.call([&body](test::FakeServer &fake) {
            fake.reset();
            fake.onJson("GET", "/sync/pull/", 200, body);
            for (int i = 0; i < kEdits; ++i) {
                const QByteArray answer = editAnswer(i);
                fake.onJson("PATCH", QStringLiteral("/cattle/animal-%1/").arg(i), 200, answer);
            }
        });
        auto database = waitForTask(db::LocalDatabase::openForUser(user));
        const auto repository = std::make_shared<sync::SyncRepository>(client, database);
        QObject owner;
        auto *herd = database->watchCattleForFarm(kFarm, std::nullopt, &owner);
        herd->setStagedFirstRun(db::AppDatabase::kHerdFirstRows); // as the herd page asks
        int herdRuns = 0;
        qsizetype herdRows = 0;
        herd->listen([&](const db::RowSequence<db::CattleRow> &rows) {
            ++herdRuns;
            herdRows = rows.size();
        });
        std::printf("\nfarm of %d animals and %d weighings (%lld KB pull answer)\n", size.animals, size.animals,
                    qint64(body.size() / 1024));

        // The pull, until the herd list shows the farm.
        int before = herdRuns;
        meter.start();
        const sync::SyncResult pulled = waitForTask(repository->pullFarm(kFarm, true));
        const bool pullShown = spinUntil([&] { return herdRows == size.animals; }, kSettleLimitMs);
        runEventLoopFor(kTailMs);
        meter.stop();
        if (pulled.pulled != size.animals || !pullShown)
            std::fprintf(stderr, "  the pull wrote %d animals, the herd list shows %lld\n", pulled.pulled,
                         qint64(herdRows));
        figures.push_back({QStringLiteral("pull, herd list open"), meter.largest(), meter.percentile(0.99),
                           size.targetMs, meter.elapsedMs(), meter.ticks(), herdRuns - before});
        report(figures.back());

        // Opening the herd list on the full farm: a new live query, until
        // it has every row.
        {
            QObject page;
            qsizetype openedRows = -1;
            meter.start();
            auto *opened = database->watchCattleForFarm(kFarm, std::nullopt, &page);
            opened->setStagedFirstRun(db::AppDatabase::kHerdFirstRows); // as the herd page asks
            bool complete = false;
            opened->listen([&](const db::RowSequence<db::CattleRow> &rows) {
                openedRows = rows.size();
                complete = opened->isComplete();
            });
            const bool shown = spinUntil([&] { return complete && openedRows == size.animals; }, kSettleLimitMs);
            runEventLoopFor(kTailMs);
            meter.stop();
            if (!shown)
                std::fprintf(stderr, "  the opened herd list shows %lld animals\n", qint64(openedRows));
            figures.push_back({QStringLiteral("opening the herd list"), meter.largest(), meter.percentile(0.99),
                               size.targetMs, meter.elapsedMs(), meter.ticks(), 1});
            report(figures.back());
        }

        // The same pull again, onto a farm that already holds its animals.
        before = herdRuns;
        meter.start();
        const sync::SyncResult again = waitForTask(repository->pullFarm(kFarm, true));
        spinUntil([&] { return herdRuns > before; }, kRepullSettleMs);
        runEventLoopFor(kTailMs);
        meter.stop();
        if (again.pulled != size.animals)
            std::fprintf(stderr, "  the second pull wrote %d animals\n", again.pulled);
        figures.push_back({QStringLiteral("pull onto the full farm, herd list open"), meter.largest(),
                           meter.percentile(0.99), size.targetMs, meter.elapsedMs(), meter.ticks(),
                           herdRuns - before});
        report(figures.back());

        // The push of 100 edits, until the herd list has run once after it.
        editAnimals(*database);
        runEventLoopFor(300); // the edits' own re-runs settle first
        before = herdRuns;
        meter.start();
        const sync::PushResult pushed = waitForTask(repository->pushQueue(std::nullopt));
        spinUntil([&] { return herdRuns > before; }, kSettleLimitMs);
        runEventLoopFor(kTailMs);
        meter.stop();
        if (pushed.pushed != kEdits)
            std::fprintf(stderr, "  the push sent %d of %d entries: %s\n", pushed.pushed, kEdits,
                         qPrintable(pushed.errors.join(QStringLiteral("; "))));
        figures.push_back({QStringLiteral("push of %1 edits, herd list open").arg(kEdits), meter.largest(),
                           meter.percentile(0.99), size.targetMs, meter.elapsedMs(), meter.ticks(),
                           herdRuns - before});
        report(figures.back());

        // The backup export of the same database.
        backup::BackupService backups;
        before = herdRuns;
        meter.start();
        waitForTask(backups.exportHbx(database, dir.filePath(user + QStringLiteral(".hbx")), user));
        runEventLoopFor(kTailMs);
        meter.stop();
        figures.push_back({QStringLiteral("backup export"), meter.largest(), meter.percentile(0.99), size.targetMs,
                           meter.elapsedMs(), meter.ticks(), herdRuns - before});
        report(figures.back());

        delete herd;
        waitForTask(db::LocalDatabase::disposeInstance());
    }

    for (const Figure &figure : figures)
        allMet = allMet && figure.largestMs <= figure.targetMs;
    std::printf("\n%s\n", allMet ? "every target met" : "SOME TARGETS NOT MET (see NOT MET above)");
    if (diskWriter.state() != QProcess::NotRunning) {
        diskWriter.terminate();
        if (!diskWriter.waitForFinished())
            diskWriter.kill();
    }
    return 0;
}
