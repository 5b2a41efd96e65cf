// Times the herd's bulk update of 10,000 animals moved into another paddock
// (CattleRepository::bulkUpdateLocal: reading the animals and their queued
// creations, working out and checking every change, writing the rows and the
// one queue entry in one transaction) against the same row writes made by a
// raw prepared sqlite3 upsert, one per animal, in one transaction, on copies
// of one database. The baseline's values are known beforehand: it reads
// nothing, so the figure includes everything our path reads and works out.

#include "bench_args.h"
#include "bench_support.h"
#include "data/cattle/cattle_repository.h"
#include "data/db/app_database.h"
#include "support/run_task.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace bovira;
using namespace bovira::db;

namespace {

// The herd size; "--animals N" sets another.
int s_animals = 10000;
// Each round costs two fresh file copies and one run of each path; the medians printed at the end
// are taken over these rounds.
constexpr int kRounds = 5;
// The highest ratio of our time to the raw time that counts as on target. It is only printed
// beside the measured ratio and does not affect the exit code.
constexpr double kTarget = 2.0;
const QString kFarm = QStringLiteral("farm-1");
const QString kFrom = QStringLiteral("paddock-from");
const QString kTo = QStringLiteral("paddock-to");
// The destination's centroid (the mean of the ring's four points).
constexpr double kToLat = -19.75;
// The ring's closing point repeats its first, so that corner counts twice: longitude (-50 - 49 -
// 50 - 50) / 4 = -49.75, latitude (-20 - 20 - 19 - 20) / 4 = -19.75. Change both if the ring of
// kTo in makeTemplate changes.
constexpr double kToLng = -49.75;
const QDateTime kNow = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);

// Pads to five digits, so 42 gives "animal-00042"; longer numbers keep all their digits and stay
// unique. The template, the bulk update and the raw upsert must all take their ids from here, or
// the raw statement would insert new rows instead of updating the herd.
QString idOf(int i)
{
    return QStringLiteral("animal-%1").arg(i, 5, 10, QLatin1Char('0'));
}

// The herd in one paddock, each animal at its own point, as a pull leaves it.
void makeTemplate(const QString &path)
{
    // Local to this function, so the database object is destroyed before main copies the file;
    // QFile::copy takes that one file only, not a journal beside it.
    AppDatabase database([path] { return path; });
    database.transaction([&] {
        database.upsertPaddock(PaddocksCompanion{.id = kFrom, .moduleId = "m1", .farmId = kFarm, .name = "Origem",
                                                 .moduleName = "Módulo 1",
                                                 .geometryJson = R"({"type":"Polygon","coordinates":[[[-51,-21],[-50,-21],[-51,-20],[-51,-21]]]})"});
        database.upsertPaddock(PaddocksCompanion{.id = kTo, .moduleId = "m1", .farmId = kFarm, .name = "Destino",
                                                 .moduleName = "Módulo 1",
                                                 .geometryJson = R"({"type":"Polygon","coordinates":[[[-50,-20],[-49,-20],[-50,-19],[-50,-20]]]})"});
        const QDateTime earlier = kNow.addDays(-30);
        for (int i = 0; i < s_animals; ++i) {
            const QString n = QString::number(i);
            // The uid has to match the one raw() builds. Map points lie 1e-6 degrees of longitude
            // apart, so animal 9,999 stands at -50.490001.
            database.upsertCattle(CattleCompanion{
                .id = idOf(i), .farmId = kFarm, .uid = QStringLiteral("UID") + n, .name = QStringLiteral("Animal ") + n,
                .electronicTag = QStringLiteral("982000") + n, .visualTagLeft = QStringLiteral("L") + n,
                .branding = "AB", .sex = "F", .category = "novilha", .breed = "nelore", .birthDate = "2022-03-04",
                .status = "active", .currentWeightKg = 300.5 + i % 100, .currentPaddockId = kFrom,
                .paddockName = "Origem", .moduleId = "m1", .moduleName = "Módulo 1", .notes = "notes",
                .mapLng = -50.5 + i * 1e-6, .mapLat = -20.5, .mapLotId = "lot-7",
                .updatedAt = std::optional(earlier), .createdAt = std::optional(earlier), .dirty = false,
                .purchasePrice = 2500.0, .sireId = "sire", .damId = "dam"});
        }
    });
}

// Times one bulk move on its own copy of the template. Opening the database, building the
// repository and listing the ids all come before the clock starts.
double ours(const QString &path)
{
    const auto database = std::make_shared<AppDatabase>([path] { return path; });
    database->customSelect(QStringLiteral("SELECT 1")); // opened before the clock starts
    const auto repository = std::make_shared<cattle::CattleRepository>(database, media::PhotoStore());
    cattle::BulkUpdate update;
    for (int i = 0; i < s_animals; ++i)
        update.cattleIds.append(idOf(i));
    update.paddockId = kTo;

    QElapsedTimer timer;
    timer.start();
    // runTask hands back the finished result, so the elapsed time read next covers the whole
    // update.
    const cattle::BulkUpdateResult result = test::runTask(repository->bulkUpdateLocal(update));
    const double ms = msSince(timer);
    // Every animal starts in kFrom, so both counts must equal the herd size. A mismatch is
    // reported, and the round's time is still returned.
    if (result.updated != s_animals || result.moved != s_animals)
        std::fprintf(stderr, "unexpected result: %d updated, %d moved\n", result.updated, result.moved);
    return ms;
}

// The same columns the bulk update writes, one upsert per animal.
double raw(const QString &path)
{
    // The 17 placeholders are bound by position below, so the column list and the bind calls must
    // keep the same order. Columns not listed, such as name, weight and notes, keep the template's
    // values.
    const char *sql =
        "INSERT INTO \"cattle\" (\"id\", \"farm_id\", \"uid\", \"branding\", \"sex\", \"category\", \"breed\", "
        "\"status\", \"pregnancy_status\", \"current_paddock_id\", \"paddock_name\", \"module_id\", \"module_name\", "
        "\"map_lng\", \"map_lat\", \"updated_at\", \"dirty\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (\"id\") DO UPDATE SET \"id\" = excluded.\"id\", \"farm_id\" = excluded.\"farm_id\", "
        "\"uid\" = excluded.\"uid\", \"branding\" = excluded.\"branding\", \"sex\" = excluded.\"sex\", "
        "\"category\" = excluded.\"category\", \"breed\" = excluded.\"breed\", \"status\" = excluded.\"status\", "
        "\"pregnancy_status\" = excluded.\"pregnancy_status\", \"current_paddock_id\" = excluded.\"current_paddock_id\", "
        "\"paddock_name\" = excluded.\"paddock_name\", \"module_id\" = excluded.\"module_id\", "
        "\"module_name\" = excluded.\"module_name\", \"map_lng\" = excluded.\"map_lng\", "
        "\"map_lat\" = excluded.\"map_lat\", \"updated_at\" = excluded.\"updated_at\", \"dirty\" = excluded.\"dirty\"";
    // Only the id and uid differ between animals; the other values are shared by all rows.
    struct Values
    {
        QString id, uid;
    };
    // Built before timeRawWrites is called, so that making the strings is not part of its time.
    std::vector<Values> rows;
    rows.reserve(s_animals);
    for (int i = 0; i < s_animals; ++i)
        rows.push_back({idOf(i), QStringLiteral("UID") + QString::number(i)});
    const QString farm = kFarm, branding = "AB", sex = "F", category = "novilha", breed = "nelore", status = "active",
                  pregnancy, paddock = kTo, paddockName = "Destino", module = "m1", moduleName = "Módulo 1";
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so pass only strings that
    // outlive the statement's use of them, never temporaries. The length is in bytes, two per
    // UTF-16 unit: "animal-00042" has 12 units, hence 24 bytes.
    auto text = [](sqlite3_stmt *s, int i, const QString &v) {
        sqlite3_bind_text16(s, i, v.utf16(), int(v.size() * 2), SQLITE_STATIC);
    };

    return timeRawWrites(path, sql, rows, [&](sqlite3_stmt *st, const Values &row) {
        text(st, 1, row.id);
        text(st, 2, farm);
        text(st, 3, row.uid);
        text(st, 4, branding);
        text(st, 5, sex);
        text(st, 6, category);
        text(st, 7, breed);
        text(st, 8, status);
        text(st, 9, pregnancy);
        text(st, 10, paddock);
        text(st, 11, paddockName);
        text(st, 12, module);
        text(st, 13, moduleName);
        sqlite3_bind_double(st, 14, kToLng);
        sqlite3_bind_double(st, 15, kToLat);
        sqlite3_bind_int64(st, 16, kNow.toSecsSinceEpoch());
        // Sets dirty, which the template stored as false.
        sqlite3_bind_int64(st, 17, 1);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before makeTemplate, since the template and both timed paths read s_animals.
    s_animals = herdSizeArg(argc, argv, s_animals);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("herd.sqlite"));
    makeTemplate(base);

    Timings oursTimes;
    Timings rawTimes;
    // Both paths change their file, so each round starts from new copies; on a reused one the
    // animals would already be in kTo. The round number keeps the names distinct, because
    // QFile::copy does not overwrite an existing file.
    for (int round = 0; round < kRounds; ++round) {
        const QString a = dir.filePath(QStringLiteral("ours%1.sqlite").arg(round));
        const QString b = dir.filePath(QStringLiteral("raw%1.sqlite").arg(round));
        QFile::copy(base, a);
        QFile::copy(base, b);
        oursTimes.ms.push_back(ours(a));
        rawTimes.ms.push_back(raw(b));
    }
    // The ratio below divides one median by the other, rather than taking the median of each
    // round's ratio: 120 ms against 80 ms gives 1.50.
    const double oursMedian = oursTimes.median();
    const double rawMedian = rawTimes.median();
    std::printf("bulk update of %d animals into another paddock (median of %d rounds)\n", s_animals, kRounds);
    std::printf("  bulkUpdateLocal:      %8.1f ms (best %.1f)\n", oursMedian, oursTimes.min());
    std::printf("  raw row writes:       %8.1f ms (best %.1f)\n", rawMedian, rawTimes.min());
    std::printf("  ratio:                %8.2f (target <= %.2f)\n", oursMedian / rawMedian, kTarget);
    // bench_growth matches figures across herd sizes by name, so these names must not contain the
    // herd size.
    printFigure("bulkUpdateLocal", oursMedian, "ms");
    printFigure("raw row writes", rawMedian, "ms");
    return 0;
}
