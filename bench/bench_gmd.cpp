// Times the weight-gain projection of a map lot of 5,000 animals with 10
// weighings each: the gain service's forLot (reads and projection), the
// projection alone on inputs read beforehand, and, as the plain baseline, one
// raw prepared statement that reads the lot's weighings. The lot panel of the
// map calls forLot on the interface thread, so one call must fit well within
// a frame (16 ms).

#include "data/db/app_database.h"
#include "data/gmd/gmd_service.h"
#include "util/clock.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace bovira;
using namespace bovira::db;

namespace {

constexpr int kAnimals = 5000;
constexpr int kWeighingsPerAnimal = 10;
constexpr int kRuns = 21;
constexpr double kTargetMs = 16.0;
const QString kFarm = QStringLiteral("farm-1");
const QString kLot = QStringLiteral("lot-1");
const QString kPaddock = QStringLiteral("paddock-1");

void fill(AppDatabase &database)
{
    const QDateTime now = Clock::current().nowUtc();
    database.transaction([&] {
        database.upsertFarm(FarmsCompanion{.id = kFarm, .name = QStringLiteral("Fazenda"), .state = QStringLiteral("GO")});
        database.upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = QStringLiteral("season-1"), .farmId = kFarm});
        database.upsertLotProgram(LotSupplementProgramsCompanion{.id = QStringLiteral("programme-1"), .farmId = kFarm,
                                                                 .productId = QStringLiteral("product-1"),
                                                                 .mapLotId = kLot, .startedOn = QStringLiteral("2020-01-01")});
        for (int a = 0; a < kAnimals; ++a) {
            const QString id = QStringLiteral("cattle-%1").arg(a);
            database.upsertCattle(CattleCompanion{.id = id, .farmId = kFarm, .uid = QStringLiteral("UID%1").arg(a),
                                                  .name = QStringLiteral("Animal %1").arg(a),
                                                  .electronicTag = QStringLiteral("98200000%1").arg(a),
                                                  .sex = QStringLiteral("F"), .category = QStringLiteral("novilha"),
                                                  .breed = QStringLiteral("nelore"),
                                                  .currentWeightKg = 300.0 + a % 50,
                                                  .currentPaddockId = kPaddock,
                                                  .paddockName = QStringLiteral("Piquete 1"),
                                                  .mapLotId = kLot, .updatedAt = now, .createdAt = now,
                                                  .acquisitionDate = QStringLiteral("2024-01-15"),
                                                  .acquisitionWeightKg = 180.0});
            for (int w = 0; w < kWeighingsPerAnimal; ++w) {
                // Every 30 days back from today, at varying hours.
                const QDateTime at = now.addDays(-30 * (kWeighingsPerAnimal - w)).addSecs((a * 37 + w * 911) % 36000);
                database.upsertWeightRecord(WeightRecordsCompanion{.id = QStringLiteral("w-%1-%2").arg(a).arg(w),
                                                                   .cattleId = id,
                                                                   .weightKg = 200.0 + w * 18.0 + a % 7,
                                                                   .recordedAt = at});
            }
            if (a % 10 == 0)
                database.upsertGmdBias(CattleGmdBiasesCompanion{.id = QStringLiteral("bias-%1").arg(a),
                                                                .cattleId = id, .biasKgDay = 0.02});
        }
    });
}

struct Timing
{
    double median; // wall time, ms
    double max;
    double cpuMedian; // this thread's CPU time, ms: steadier on a busy machine
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

template <typename F>
Timing timeRuns(F &&run)
{
    run(); // warm the statement cache and the page cache
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        const double cpuStart = threadCpuMs();
        timer.start();
        run();
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], wall.back(), cpu[cpu.size() / 2]};
}

// The plain baseline: what any way of projecting the lot must read, by raw
// statements and without doing anything with it: the farm's active animals
// (id, map lot, paddock) and every weighing (animal, weight, time), which
// are not indexed by animal.
Timing rawReads(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *herd = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, map_lot_id, current_paddock_id FROM cattle "
                       "WHERE farm_id = ?1 AND status = 'active'",
                       -1, &herd, nullptr);
    sqlite3_stmt *weighings = nullptr;
    sqlite3_prepare_v2(db, "SELECT cattle_id, weight_kg, recorded_at FROM weight_records", -1, &weighings, nullptr);
    const QByteArray farm = kFarm.toUtf8();
    qint64 rows = 0;
    double sum = 0;
    const Timing timing = timeRuns([&] {
        rows = 0;
        sqlite3_bind_text(herd, 1, farm.constData(), int(farm.size()), SQLITE_STATIC);
        while (sqlite3_step(herd) == SQLITE_ROW)
            sum += double(sqlite3_column_bytes(herd, 0) + sqlite3_column_bytes(herd, 1) + sqlite3_column_bytes(herd, 2));
        sqlite3_reset(herd);
        while (sqlite3_step(weighings) == SQLITE_ROW) {
            ++rows;
            sum += sqlite3_column_double(weighings, 1) + double(sqlite3_column_int64(weighings, 2))
                   + double(sqlite3_column_bytes(weighings, 0));
        }
        sqlite3_reset(weighings);
    });
    sqlite3_finalize(herd);
    sqlite3_finalize(weighings);
    sqlite3_close(db);
    if (rows != qint64(kAnimals) * kWeighingsPerAnimal || sum <= 0)
        std::fprintf(stderr, "baseline read %lld rows\n", rows);
    return timing;
}

void report(const char *name, const Timing &timing, bool withTarget)
{
    std::printf("  %-30s %7.2f ms median, %7.2f ms max, %7.2f ms CPU", name, timing.median, timing.max,
                timing.cpuMedian);
    if (withTarget)
        std::printf("  (target < %.0f ms)%s", kTargetMs, timing.median < kTargetMs ? "" : "  OVER");
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gmd.sqlite"));
    auto database = std::make_shared<AppDatabase>([path] { return path; });
    fill(*database);
    gmd::GmdService service(database);

    std::optional<gmd::GmdProjection> lotProjection;
    const Timing byLot = timeRuns([&] {
        lotProjection = QCoro::waitFor(service.forLot({}, kFarm, kLot, kPaddock));
    });
    QStringList ids;
    for (int a = 0; a < kAnimals; ++a)
        ids << QStringLiteral("cattle-%1").arg(a);
    const Timing byIds = timeRuns([&] { QCoro::waitFor(service.forLot(ids, kFarm, std::nullopt, std::nullopt)); });
    const CattleRow animal = *database->getCattle(QStringLiteral("cattle-0"));
    const Timing oneAnimal = timeRuns([&] { QCoro::waitFor(service.forCattle(animal)); });

    // The projection alone, on inputs read beforehand, with the lot's
    // weighings as a list of points.
    const FarmRow farm = *database->getFarm(kFarm);
    const QList<WeightRecordRow> lotWeighings = database->listWeightRecordsForCattleIds(ids);
    QList<gmd::WeightPoint> lotPoints;
    for (const WeightRecordRow &w : lotWeighings)
        lotPoints.append({gmd::day(w.recordedAt), w.weightKg, QStringLiteral("weight_record"), w.cattleId});
    const QList<LotSupplementProgramRow> programmes = database->listLotPrograms(kFarm);
    const std::optional<FarmSeasonConfigRow> season = database->getSeasonConfig(kFarm);
    const QList<WeightRecordRow> own = database->listWeightRecordsForCattle(animal.id);
    const Timing projectionOnly = timeRuns([&] {
        gmd::projectCattle(animal, farm, lotPoints, programmes, season, own, 0.02);
    });

    const Timing baseline = rawReads(path);

    std::printf("gain projection of a map lot: %d animals, %d weighings each (%d runs)\n", kAnimals,
                kWeighingsPerAnimal, kRuns);
    report("forLot by map lot and paddock", byLot, true);
    report("forLot by 5000 ids", byIds, true);
    report("forCattle, one lot member", oneAnimal, true);
    report("projectCattle alone", projectionOnly, false);
    report("raw reads (baseline)", baseline, false);
    std::printf("  ratio forLot / baseline: %.2f wall, %.2f CPU\n", byLot.median / baseline.median,
                byLot.cpuMedian / baseline.cpuMedian);
    if (!lotProjection || lotProjection->lotMeans.isEmpty()) {
        std::fprintf(stderr, "unexpected projection\n");
        return 1;
    }
    std::printf("  representative: gain %.4f kg/day, %s, %lld points, %lld lot means\n", lotProjection->gmdKgDay,
                qPrintable(lotProjection->method), qint64(lotProjection->points.size()),
                qint64(lotProjection->lotMeans.size()));
    return 0;
}
