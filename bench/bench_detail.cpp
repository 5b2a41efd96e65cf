// Times the opening of the animal detail page of an animal with 500
// weighings, in a farm of 100 animals: from the page's construction until its
// read, its gain projection and its finance estimate have arrived and the
// whole page, chart included, is painted into an image. The plain baseline
// reads the same animal and its weighings with raw statements and paints the
// weighings as a polyline into an image of the same size. The page opens on
// the interface thread, so it must open well within a few frames (target
// 50 ms). Run offscreen, in a Release build.

#include "bench_support.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "ui/cattle_detail_page.h"
#include "ui/widgets/gmd_chart.h"
#include "util/clock.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace bovira;
using namespace bovira::db;

namespace {

// The one count behind the 500 rows that fill writes for cattle-0 and the checks in openPage and
// openPlain, so a change here moves the data and both checks together.
constexpr int kWeighings = 500;
constexpr int kOtherAnimals = 99;
constexpr int kOtherWeighings = 10;
constexpr int kRounds = 21;
constexpr double kTargetMs = 50.0;
// Used for the page and for the image both sides paint into, so page and baseline fill the same
// number of pixels.
const QSize kPageSize(480, 1800);
const QString kFarm = QStringLiteral("farm-1");
// Must stay equal to the id fill builds for a == 0 and to the literal "cattle-0" that openPlain
// binds; a change in one place leaves the others looking for a different animal.
const QString kAnimal = QStringLiteral("cattle-0");

// Writes the farm before its animals and each animal before its weighings, so a row exists before
// another names it. One transaction covers 100 animals, 100 expenses and 1,490 weighings (500 + 99
// * 10).
void fill(AppDatabase &database)
{
    const QDateTime now = Clock::current().nowUtc();
    database.transaction([&] {
        database.upsertFarm(FarmsCompanion{.id = kFarm, .name = QStringLiteral("Fazenda"),
                                           .state = QStringLiteral("GO"), .myRole = QStringLiteral("owner")});
        database.upsertFarmCostParams(FarmCostParamsLocalCompanion{.id = QStringLiteral("params-1"), .farmId = kFarm,
                                                                   .dailyHoldingCostPerHead = 2.5,
                                                                   .effectiveFrom = QStringLiteral("2020-01-01")});
        // The bound is inclusive: a runs from 0 to 99, the measured animal plus the 99 others.
        for (int a = 0; a <= kOtherAnimals; ++a) {
            const QString id = QStringLiteral("cattle-%1").arg(a);
            database.upsertCattle(CattleCompanion{.id = id, .farmId = kFarm, .uid = QStringLiteral("UID%1").arg(a),
                                                  .name = QStringLiteral("Animal %1").arg(a),
                                                  .visualTagLeft = QString::number(1000 + a),
                                                  .sex = QStringLiteral("F"), .category = QStringLiteral("novilha"),
                                                  .breed = QStringLiteral("nelore"),
                                                  .currentWeightKg = 300.0 + a % 50,
                                                  .mapLotId = QStringLiteral("lot-1"),
                                                  .acquisitionDate = QStringLiteral("2023-01-10"),
                                                  .purchasePrice = 2400.0});
            const int count = a == 0 ? kWeighings : kOtherWeighings;
            for (int w = 0; w < count; ++w) {
                // Weighings lie two days apart and end yesterday: w = 499 is 1 day back, w = 0 is
                // 999 days back. Distinct dates make the order by recorded_at the order of w. The
                // weight climbs in a sawtooth: 257.5 kg at w = 6, then 251.75 at w = 7.
                database.upsertWeightRecord(WeightRecordsCompanion{
                    .id = id + QStringLiteral("-w%1").arg(w), .cattleId = id,
                    .weightKg = 250.0 + 0.25 * w + (w % 7), .recordedAt = now.addDays(-1 - 2 * (count - 1 - w))});
            }
            database.upsertFarmExpense(FarmExpensesCompanion{.id = id + QStringLiteral("-e"), .farmId = kFarm,
                                                             .category = QStringLiteral("vet"), .amount = 35.0,
                                                             .expenseDate = QStringLiteral("2023-05-01"),
                                                             .scope = QStringLiteral("cattle"), .cattleId = id});
        }
    });
}

// The page: built, read, settled and painted.
double openPage(ServiceContainer &services, QImage &image)
{
    // Started before the constructor runs, so building the widgets counts as part of the opening.
    QElapsedTimer clock;
    clock.start();
    auto *page = new CattleDetailPage(services, kAnimal, false);
    // Lets show() run the usual layout and show events without putting a window on a screen.
    page->setAttribute(Qt::WA_DontShowOnScreen);
    page->resize(kPageSize);
    QEventLoop loop;
    bool settled = false;
    // Connected before show(), so a signal sent while the page is being shown is not missed. The
    // flag is needed because quit() does nothing to a loop that is not yet running: without it,
    // exec() would then wait for a signal that had already passed.
    QObject::connect(page, &CattleDetailPage::detailsSettled, &loop, [&] {
        settled = true;
        loop.quit();
    });
    page->show();
    if (!settled)
        loop.exec();
    // The image is reused from round to round, so it is cleared first; openPlain pays for the same
    // fill.
    image.fill(Qt::white);
    page->render(&image);
    // Read before the chart check and the delete, which keeps both out of the measured time.
    const double elapsed = msSince(clock);
    // A page that settled without its full data would give a flattering time, so the run stops
    // unless the chart holds all 500 points. The null test comes first because the second half
    // dereferences the chart.
    if (!page->findChild<GmdChart *>() || page->findChild<GmdChart *>()->projection().points.size() != kWeighings) {
        std::fprintf(stderr, "the page shows no chart of %d weighings\n", kWeighings);
        std::exit(1);
    }
    delete page;
    return elapsed;
}

// The plain baseline: the row and the weighings by raw statements, the
// weighings painted as a line.
double openPlain(const QString &path, QImage &image)
{
    // The clock covers opening the connection and preparing both statements, since each call
    // starts with no connection of its own.
    QElapsedTimer clock;
    clock.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *row = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM cattle WHERE id = ?", -1, &row, nullptr);
    sqlite3_bind_text(row, 1, "cattle-0", -1, SQLITE_STATIC);
    // Stays 0 when no row comes back, which is how the check at the end notices that the animal
    // was not found.
    int columns = 0;
    while (sqlite3_step(row) == SQLITE_ROW)
        columns += sqlite3_column_count(row);
    sqlite3_finalize(row);
    sqlite3_stmt *weights = nullptr;
    sqlite3_prepare_v2(db, "SELECT weight_kg, recorded_at FROM weight_records WHERE cattle_id = ? ORDER BY recorded_at",
                       -1, &weights, nullptr);
    sqlite3_bind_text(weights, 1, "cattle-0", -1, SQLITE_STATIC);
    QPolygonF line;
    // The size before the append serves as x, giving 0, 1, 2 and so on. Image y grows downwards,
    // so the weight is subtracted from 400: 250 kg lands at y = 150 and the heaviest, 380 kg, at y
    // = 20.
    while (sqlite3_step(weights) == SQLITE_ROW)
        line << QPointF(line.size(), 400 - sqlite3_column_double(weights, 0));
    sqlite3_finalize(weights);
    sqlite3_close(db);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPolyline(line);
    painter.end();
    const double elapsed = msSince(clock);
    if (line.size() != kWeighings || columns == 0) {
        std::fprintf(stderr, "unexpected baseline: %lld weighings\n", qint64(line.size()));
        std::exit(1);
    }
    return elapsed;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchApplication app(argc, argv);
    test::AppFixture fixture;
    fixture.storeSession(QStringLiteral("access"), QStringLiteral("bench"));
    const std::shared_ptr<AppDatabase> database =
        test::runTask(LocalDatabase::openForUser(QStringLiteral("bench")));
    fill(*database);
    const QString path = LocalDatabase::currentDatabaseFile();

    QImage image(kPageSize, QImage::Format_ARGB32_Premultiplied);
    openPage(*fixture.services, image); // warm-up: fonts, style, statements
    openPlain(path, image);
    Timings page;
    Timings plain;
    // Page and baseline take turns, so a slow spell of the machine tends to touch both samples.
    // The two calls before the loop are not recorded.
    for (int round = 0; round < kRounds; ++round) {
        page.ms.push_back(openPage(*fixture.services, image));
        plain.ms.push_back(openPlain(path, image));
    }
    const double pageMedian = page.median();
    const double plainMedian = plain.median();
    std::printf("animal detail page: %d weighings, %d animals in the farm (%d rounds)\n", kWeighings,
                kOtherAnimals + 1, kRounds);
    printTimings("page opened and painted", 34, page, kTargetMs);
    printTimings("baseline: raw read + polyline", 34, plain);
    std::printf("  ratio page / baseline: %.1f\n", pageMedian / plainMedian);
    // Only the page's median decides the exit code, and exactly 50 ms already fails; the baseline
    // and the ratio are for reading.
    return pageMedian < kTargetMs ? 0 : 1;
}
