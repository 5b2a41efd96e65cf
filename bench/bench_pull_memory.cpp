// The memory a process holds after the full pull of a large farm, against
// what the same farm holds after a restart:
//
//   bench_pull_memory [--animals N] [--pulls P]
//
// Three processes of this program, so that no side counts another's memory:
//
//   - a server (the fake server, answering the pull of N animals and N
//     weighings);
//   - the pull: a fresh database, the herd list's live query open, the full
//     pull of the farm (P times, one after another, each once the herd list
//     shows the one before: the application pulls again at every sync);
//     once the herd list shows the farm, the heap has been trimmed as the
//     application does once quiet after a pull, and the workers are idle,
//     the process reads its resident size and its peak;
//   - the restart: a fresh process with the same objects that opens the same
//     database and reads the herd as the herd list does (its live query),
//     then reads its resident size.
//
// Each side reads its own figures from /proc/self/status (VmRSS, VmHWM), so
// that the process that forks it is not counted.

#include "bench_args.h"
#include "bench_support.h"
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/sync/sync_repository.h"
#include "support/fake_server.h"
#include "support/memory_secure_store.h"
#include "util/bovira_paths.h"
#include "util/heap.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace bovira;

namespace {

const QString kFarm = QStringLiteral("F");
constexpr double kTarget = 1.3;
// How long a side lets deferred work finish before it reads its figures.
constexpr int kSettleMs = 300;
constexpr int kWaitLimitMs = 120000;

// The answer of the pull, written as text: an animal as the herd holds it,
// and one weighing per animal.
QByteArray pullAnswer(int animals)
{
    QByteArray text = R"({"farm_id":"F","server_time":"2024-05-01T12:00:00Z","full":true,"cattle":[)";
    for (int i = 0; i < animals; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i > 0)
            text += ',';
        text += R"({"id":"animal-)" + n + R"(","farm":"F","uid":"UID)" + n + R"(","name":"Animal )" + n
                + R"(","electronic_tag":")" + QByteArray::number(982000000000000ll + i) + R"(","visual_tag_left":"L)"
                + n + R"(","sex":")" + (i % 2 ? "F" : "M")
                + R"(","category":"novilha","breed":"nelore","birth_date":"2022-03-04","status":"active",)"
                + R"("current_weight_kg":)" + QByteArray::number(300.5 + i % 100)
                + R"(,"notes":"lote de recria","updated_at":"2024-04-01T10:00:00Z"})";
    }
    text += R"(],"weights":[)";
    for (int i = 0; i < animals; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i > 0)
            text += ',';
        text += R"({"id":"weight-)" + n + R"(","cattle":"animal-)" + n + R"(","weight_kg":)"
                + QByteArray::number(250.0 + i % 200) + R"(,"recorded_at":"2024-03-01T08:00:00Z"})";
    }
    text += "]}";
    return text;
}

// This process's resident size and its peak, in KB.
struct Resident
{
    long now = 0;
    long peak = 0;
};

Resident residentSize()
{
    Resident resident;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return resident;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            resident.now = line.mid(6).trimmed().split(' ').value(0).toLong();
        else if (line.startsWith("VmHWM:"))
            resident.peak = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return resident;
}

// --serve N: answers the pull until it is ended.
int serve(int animals)
{
    test::FakeServer server;
    if (!server.listen())
        return 1;
    server.onJson("GET", "/sync/pull/", 200, pullAnswer(animals));
    std::printf("%s\n", qPrintable(server.baseUrl().toString()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// --pull URL DIR N P and --reopen URL DIR N P: one side, as the signed-in
// application holds the farm.
int side(bool pull, const QString &url, const QString &folder, int animals, int pulls)
{
    BoviraPaths::setDocumentsDirectory(folder);
    QSettings settings(QDir(folder).filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    test::MemorySecureStore secure;
    TokenStore tokens(secure, settings);
    api::ApiConfig config;
    config.baseUrl = QUrl(url);
    const auto client = std::make_shared<api::ApiClient>(tokens, std::function<void()>(), config);
    auto database = waitForTask(db::LocalDatabase::openForUser(QStringLiteral("bench")));
    const auto repository = std::make_shared<sync::SyncRepository>(client, database);

    QObject page;
    qsizetype shown = -1;
    int herdRuns = 0;
    auto *herd = database->watchCattleForFarm(kFarm, std::nullopt, &page);
    herd->listen([&shown, &herdRuns](const db::RowSequence<db::CattleRow> &rows) {
        shown = rows.size();
        ++herdRuns;
    });
    if (!spinUntil([&shown] { return shown >= 0; }, kWaitLimitMs))
        return 1;
    QElapsedTimer timer;
    timer.start();
    bool complete = !pull && spinUntil([&shown, animals] { return shown == animals; }, kWaitLimitMs);
    for (int i = 0; pull && i < pulls; ++i) {
        // Each pull changes every row: the herd list reads them all again.
        const int before = herdRuns;
        waitForTask(repository->pullFarm(kFarm, true));
        complete = spinUntil([&] { return herdRuns > before && shown == animals; }, kWaitLimitMs);
    }
    const double ms = msSince(timer);
    // As the application goes on after a pull: its heap trimmed once quiet.
    spinUntil([] { return !heap::trimPending(); }, kWaitLimitMs);
    QThreadPool::globalInstance()->waitForDone();
    runEventLoopFor(kSettleMs);
    const Resident resident = residentSize();
    std::printf("%ld %ld %.0f %d\n", resident.now, resident.peak, ms, complete ? 1 : 0);
    return 0;
}

struct SideFigures
{
    long residentKb = 0;
    long peakKb = 0;
    double ms = 0;
    bool ok = false;
};

SideFigures runSide(const char *mode, const QString &url, const QString &folder, int animals, int pulls)
{
    const std::optional<QList<QByteArray>> fields = runProcessFigures(
        {.arguments = {QString::fromLatin1(mode), url, folder, QString::number(animals), QString::number(pulls)},
         .limitMs = kWaitLimitMs},
        4);
    SideFigures figures;
    if (!fields)
        return figures;
    figures.residentKb = fields->at(0).toLong();
    figures.peakKb = fields->at(1).toLong();
    figures.ms = fields->at(2).toDouble();
    figures.ok = fields->at(3) == "1";
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    // The allocator set up as the application sets it at its start.
    heap::configure();
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(std::atoi(argv[2]));
    if (argc == 6 && (std::strcmp(argv[1], "--pull") == 0 || std::strcmp(argv[1], "--reopen") == 0))
        return side(std::strcmp(argv[1], "--pull") == 0, QString::fromLocal8Bit(argv[2]),
                    QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));

    const int animals = herdSizeArg(argc, argv, 20000);
    const int pulls = countArg(argc, argv, "--pulls", 1);
    QTemporaryDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), QString::number(animals)});
    if (!server.waitForReadyRead(kWaitLimitMs)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const QString url = QString::fromUtf8(server.readLine().trimmed());

    const SideFigures pulled = runSide("--pull", url, dir.path(), animals, pulls);
    const SideFigures reopened = runSide("--reopen", url, dir.path(), animals, pulls);
    server.kill();
    server.waitForFinished();
    if (!pulled.ok || !reopened.ok) {
        std::fprintf(stderr, "a side did not show the farm's %d animals\n", animals);
        return 1;
    }
    std::printf("resident memory with a farm of %d animals and %d weighings, herd list open\n", animals, animals);
    const QByteArray after =
        pulls == 1 ? QByteArray("after its full pull:") : "after " + QByteArray::number(pulls) + " full pulls:";
    std::printf("  %-29s %8.1f MB (peak %.1f MB; %s until shown %.0f ms)\n", after.constData(),
                double(pulled.residentKb) / 1024, double(pulled.peakKb) / 1024, pulls == 1 ? "pull" : "pulls",
                pulled.ms);
    std::printf("  after a restart (same farm):  %8.1f MB (peak %.1f MB)\n", double(reopened.residentKb) / 1024,
                double(reopened.peakKb) / 1024);
    std::printf("  ratio:                        %8.2f (target <= %.2f)\n",
                double(pulled.residentKb) / double(reopened.residentKb), kTarget);
    printFigure("resident after the pull", double(pulled.residentKb) / 1024, "MB");
    printFigure("resident after a restart", double(reopened.residentKb) / 1024, "MB");
    printFigure("peak of the pull", double(pulled.peakKb) / 1024, "MB");
    return 0;
}
