// Times the weight-gain projection of a map lot of 5,000 animals with 10
// weighings each: the gain service's forLot (reads and projection), forCattle
// for one of its animals, the projection alone on inputs read beforehand,
// and, as the plain baseline, raw prepared statements that only read what any
// projection of the lot must read. The map's lot panel calls forLot on the
// interface thread, so one call must fit well within a frame (16 ms).
//
// The paths run in turn, round after round, so that a change in the load of
// the machine meets them all alike; each reports its median and worst wall
// time and its median CPU time (this thread's, steadier on a busy machine).

#include "bench_args.h"
#include "bench_support.h"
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
#include <functional>
#include <string>
#include <vector>

using namespace bovira;
using namespace bovira::db;

namespace {

// The herd size; "--animals N" sets another.
int s_animals = 5000;
constexpr int kWeighingsPerAnimal = 10;
constexpr int kRounds = 31;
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
        for (int a = 0; a < s_animals; ++a) {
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
            if (a % 10 == 0)
                database.upsertGmdBias(CattleGmdBiasesCompanion{.id = QStringLiteral("bias-%1").arg(a),
                                                                .cattleId = id, .biasKgDay = 0.02});
        }
        // Stored as chute sessions store them: one session of the whole lot
        // every 30 days, at varying hours.
        for (int w = 0; w < kWeighingsPerAnimal; ++w) {
            for (int a = 0; a < s_animals; ++a) {
                const QDateTime at = now.addDays(-30 * (kWeighingsPerAnimal - w)).addSecs((a * 37 + w * 911) % 36000);
                database.upsertWeightRecord(WeightRecordsCompanion{.id = QStringLiteral("w-%1-%2").arg(a).arg(w),
                                                                   .cattleId = QStringLiteral("cattle-%1").arg(a),
                                                                   .weightKg = 200.0 + w * 18.0 + a % 7,
                                                                   .recordedAt = at});
            }
        }
    });
}

struct Path
{
    std::string name;
    std::function<void()> run;
    bool withTarget;
    Timings wall{};
    Timings cpu{};
};

// The plain baseline: what any way of projecting the lot must read, by raw
// statements and without doing anything with it: the farm's active animals
// (id, map lot, paddock) and every weighing (animal, weight, time), which
// are not indexed by animal.
class RawReads
{
public:
    explicit RawReads(const QString &path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(m_db,
                           "SELECT id, map_lot_id, current_paddock_id FROM cattle "
                           "WHERE farm_id = ?1 AND status = 'active'",
                           -1, &m_herd, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT cattle_id, weight_kg, recorded_at FROM weight_records", -1, &m_weighings,
                           nullptr);
    }
    ~RawReads()
    {
        sqlite3_finalize(m_herd);
        sqlite3_finalize(m_weighings);
        sqlite3_close(m_db);
    }

    void run()
    {
        const QByteArray farm = kFarm.toUtf8();
        sqlite3_bind_text(m_herd, 1, farm.constData(), int(farm.size()), SQLITE_STATIC);
        while (sqlite3_step(m_herd) == SQLITE_ROW)
            m_sum += double(sqlite3_column_bytes(m_herd, 0) + sqlite3_column_bytes(m_herd, 1)
                            + sqlite3_column_bytes(m_herd, 2));
        sqlite3_reset(m_herd);
        m_rows = 0;
        while (sqlite3_step(m_weighings) == SQLITE_ROW) {
            ++m_rows;
            m_sum += sqlite3_column_double(m_weighings, 1) + double(sqlite3_column_int64(m_weighings, 2))
                     + double(sqlite3_column_bytes(m_weighings, 0));
        }
        sqlite3_reset(m_weighings);
    }

    qint64 rows() const { return m_rows; }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_herd = nullptr;
    sqlite3_stmt *m_weighings = nullptr;
    qint64 m_rows = 0;
    double m_sum = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    s_animals = herdSizeArg(argc, argv, s_animals);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gmd.sqlite"));
    auto database = std::make_shared<AppDatabase>([path] { return path; });
    fill(*database);
    gmd::GmdService service(database);

    QStringList ids;
    for (int a = 0; a < s_animals; ++a)
        ids << QStringLiteral("cattle-%1").arg(a);
    const CattleRow animal = *database->getCattle(QStringLiteral("cattle-0"));

    // The projection alone, on inputs read beforehand, with the lot's
    // weighings as a list of points.
    const FarmRow farm = *database->getFarm(kFarm);
    QList<gmd::WeightPoint> lotPoints;
    for (const WeightRecordRow &w : database->listWeightRecordsForCattleIds(ids))
        lotPoints.append({gmd::day(w.recordedAt), w.weightKg, QStringLiteral("weight_record"), w.cattleId});
    const QList<LotSupplementProgramRow> programmes = database->listLotPrograms(kFarm);
    const std::optional<FarmSeasonConfigRow> season = database->getSeasonConfig(kFarm);
    const QList<WeightRecordRow> own = database->listWeightRecordsForCattle(animal.id);

    RawReads raw(path);
    std::optional<gmd::GmdProjection> lotProjection;
    std::vector<Path> paths;
    // The headline: the call after a write, as the detail page and the map
    // make it when a weighing arrives; what the last call read is read again.
    const WeightRecordRow firstWeighing = own.first();
    const WeightRecordsCompanion rewrite{.id = firstWeighing.id, .cattleId = firstWeighing.cattleId,
                                         .weightKg = firstWeighing.weightKg, .recordedAt = firstWeighing.recordedAt};
    paths.push_back({"forLot after a write",
                     [&] {
                         database->upsert<WeightRecords>(rewrite);
                         lotProjection = QCoro::waitFor(service.forLot({}, kFarm, kLot, kPaddock));
                     },
                     true});
    // The same call again with nothing written: served from what it read.
    paths.push_back({"forLot again (cached)",
                     [&] { lotProjection = QCoro::waitFor(service.forLot({}, kFarm, kLot, kPaddock)); }, true});
    paths.push_back({"forLot by every id of the lot",
                     [&] { QCoro::waitFor(service.forLot(ids, kFarm, std::nullopt, std::nullopt)); }, true});
    paths.push_back({"forCattle, one lot member", [&] { QCoro::waitFor(service.forCattle(animal)); }, true});
    paths.push_back({"projectCattle alone",
                     [&] { gmd::projectCattle(animal, farm, lotPoints, programmes, season, own, 0.02); }, false});
    paths.push_back({"raw reads (baseline)", [&] { raw.run(); }, false});

    for (Path &path : paths)
        path.run(); // warm the statement cache and the page cache
    for (int round = 0; round < kRounds; ++round) {
        for (Path &path : paths) {
            QElapsedTimer timer;
            const double cpuStart = threadCpuMs();
            timer.start();
            path.run();
            path.wall.ms.push_back(msSince(timer));
            path.cpu.ms.push_back(threadCpuMs() - cpuStart);
        }
    }

    std::printf("gain projection of a map lot: %d animals, %d weighings each (%d rounds)\n", s_animals,
                kWeighingsPerAnimal, kRounds);
    for (const Path &path : paths) {
        const double wall = path.wall.median();
        std::printf("  %-30s %7.2f ms median, %7.2f ms max, %7.2f ms CPU", path.name.c_str(), wall, path.wall.max(),
                    path.cpu.median());
        if (path.withTarget)
            std::printf("  (target < %.0f ms)%s", kTargetMs, wall < kTargetMs ? "" : "  OVER");
        std::printf("\n");
    }
    const Path &byLot = paths.front();
    const Path &baseline = paths.back();
    for (const Path &path : paths)
        printFigure(path.name.c_str(), path.wall.median(), "ms");
    std::printf("  ratio forLot after a write / baseline: %.2f wall, %.2f CPU\n",
                byLot.wall.median() / baseline.wall.median(), byLot.cpu.median() / baseline.cpu.median());
    if (raw.rows() != qint64(s_animals) * kWeighingsPerAnimal || !lotProjection || lotProjection->lotMeans.isEmpty()) {
        std::fprintf(stderr, "unexpected result: %lld weighings read\n", raw.rows());
        return 1;
    }
    std::printf("  representative: gain %.4f kg/day, %s, %lld points, %lld lot means\n", lotProjection->gmdKgDay,
                qPrintable(lotProjection->method), qint64(lotProjection->points.size()),
                qint64(lotProjection->lotMeans.size()));
    return 0;
}
