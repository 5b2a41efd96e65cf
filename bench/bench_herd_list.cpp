// The herd list page over 20,000 animals in 3 farms, shown offscreen at
// 1280 x 800 with its one live query of every farm and status:
//
//   (a) one animal written while the list is live: from the write's commit
//       to the page's model holding the new shown rows (the live query read
//       again, then the filter, the sort and the model's update). The two
//       parts are measured apart: the live query's run alone on the same
//       database (no page), and the page's part: the filter and the sort over
//       the live rows, and the model's update (from its first announcement,
//       with the views following it, to the page's signal). The
//       baseline is one raw prepared read of every animal's row: the least a
//       fresh read can cost.
//   (b) a search that keeps 200 animals, applied on the page: the filter, the
//       sort and the model's update. The baseline is what the search costs
//       when it makes a new database query instead (its first run).
//   (c) the memory the page holds: the live rows (shared by the query, the
//       page and the model, never copied) and the model's own part, from
//       mallinfo2 before and after.
//
// Each figure is printed with its goal and "met" or "NOT MET": under 30 ms
// for the write and the search (and the search emptied again), a live query
// read again faster than a raw read, a search on the page faster than a new
// query, and no more than a pointer's worth of the model's own memory per
// animal. Build in Release and run by hand. A missed goal is printed, not
// turned into a failed exit: this reports.

#include "bench_args.h"
#include "bench_support.h"
#include "data/auth/session_service.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "ui/cattle_list_model.h"
#include "ui/cattle_list_page.h"
#include "ui/page_routes.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <malloc.h>

#include <cstdio>
#include <vector>

using namespace bovira;
using namespace bovira::db;

namespace {

// The herd size; "--animals N" sets another.
int s_animals = 20000;
constexpr int kFarms = 3;
constexpr int kMarked = 200; // the animals the search keeps
constexpr int kRounds = 9;
constexpr double kTargetMs = 30.0;
constexpr double kModelBytesPerAnimal = 16.0;
const QString kSearch = QStringLiteral("marca-z");
constexpr int kWaitLimitMs = 30000;

std::size_t heapInUse()
{
    // Blocks the allocator maps on their own (the large arrays of rows) are
    // not in uordblks.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Three farms; one animal in ten sold; every hundredth carries the brand
// that the search looks for.
void fillHerd(AppDatabase &database)
{
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    database.transaction([&] {
        for (int farm = 0; farm < kFarms; ++farm)
            database.upsertFarm(FarmsCompanion{.id = QStringLiteral("F%1").arg(farm),
                                               .name = QStringLiteral("Fazenda %1").arg(farm)});
        for (int i = 0; i < s_animals; ++i) {
            const QString n = QString::number(i);
            const bool marked = i % (s_animals / kMarked) == 0;
            database.upsertCattle(CattleCompanion{
                .id = QStringLiteral("animal-%1").arg(i, 5, 10, QLatin1Char('0')),
                .farmId = QStringLiteral("F%1").arg(i % kFarms),
                .uid = QStringLiteral("BR-") + n,
                .name = QStringLiteral("Animal ") + n,
                .electronicTag = QStringLiteral("982000") + n,
                .visualTagLeft = QStringLiteral("K") + n,
                .tattoo = QStringLiteral("T") + n,
                .branding = marked ? QStringLiteral("Marca-Z") : QStringLiteral("AB"),
                .sex = i % 2 ? "M" : "F",
                .category = "novilha",
                .breed = "nelore",
                .birthDate = "2022-03-04",
                .status = i % 10 == 9 && !marked ? "sold" : "active",
                .currentWeightKg = 250.0 + i % 200,
                .currentPaddockId = QStringLiteral("P%1").arg(i % 30),
                .paddockName = QStringLiteral("Piquete %1").arg(i % 30),
                .moduleName = "Norte",
                .mapLotId = i % 3 ? std::optional<QString>() : std::optional<QString>(QStringLiteral("lot-%1").arg(i % 7)),
                .updatedAt = start.addSecs(i),
                .dirty = false});
        }
    });
}

// One active animal written again: it becomes the most recent.
void touch(AppDatabase &database, int round)
{
    const QDateTime now(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    const QString id = QStringLiteral("animal-%1").arg(1000 + round * 40, 5, 10, QLatin1Char('0'));
    database.update<Cattle>(
        CattleCompanion{.currentWeightKg = 400.0 + round, .updatedAt = now.addSecs(round), .dirty = true},
        eq(Cattle::id, id));
}

// Every row and column of the herd, read by a raw prepared statement.
double rawRead(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    QElapsedTimer timer;
    timer.start();
    sqlite3_prepare_v2(db, "SELECT * FROM \"cattle\" ORDER BY \"updated_at\" DESC, \"uid\" ASC", -1, &st, nullptr);
    int rows = 0;
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_TEXT)
                sqlite3_column_text16(st, c);
            else
                sqlite3_column_int64(st, c);
        }
        ++rows;
    }
    sqlite3_finalize(st);
    const double ms = msSince(timer);
    sqlite3_close_v2(db);
    if (rows != s_animals)
        std::fprintf(stderr, "raw read gave %d rows\n", rows);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    s_animals = herdSizeArg(argc, argv, s_animals);
    BenchApplication app(argc, argv);
    test::AppFixture fx;
    test::runTask(fx.services->sessionService().bindLoggedInUser(QStringLiteral("bench")));
    const std::shared_ptr<AppDatabase> database = fx.services->database();
    fillHerd(*database);
    const QString path = LocalDatabase::currentDatabaseFile();

    // (a), first part: the live query alone, and the raw read.
    Timings liveTimes;
    Timings rawTimes;
    {
        QObject owner;
        LiveQuery<RowSequence<CattleRow>> *live = database->watchCattleForFarm(std::nullopt, std::nullopt, &owner);
        int delivered = 0;
        QElapsedTimer sinceCommit;
        double lastMs = 0;
        live->listen([&](const RowSequence<CattleRow> &) {
            lastMs = msSince(sinceCommit);
            ++delivered;
        });
        for (int round = 0; round < kRounds; ++round) {
            const int before = delivered;
            touch(*database, round);
            sinceCommit.start();
            spinUntil([&] { return delivered > before; }, kWaitLimitMs);
            liveTimes.ms.push_back(lastMs);
            rawTimes.ms.push_back(rawRead(path));
        }
    }

    // (c), the page's rows: the heap before the page and after its first list.
    const std::size_t heapBefore = heapInUse();
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new CattleListPage(*fx.services, PageRoutes(*fx.services, {}).herd([] {}));
    layout->addWidget(page);
    host.resize(kWindowSize);
    host.show();
    spinUntil([&] { return page->hasDelivered() && !page->isLoading(); }, kWaitLimitMs);
    QCoreApplication::processEvents();
    const std::size_t heapWithPage = heapInUse();
    const int shownAll = page->model()->rowCount();

    // The model's own part: a second model over the same shared rows.
    const std::size_t heapBeforeModel = heapInUse();
    std::size_t modelBytes = 0;
    {
        CattleListModel model;
        const RowSequence<CattleRow> rows = page->model()->liveRows(); // shared, not copied
        std::vector<qsizetype> shown(std::size_t(rows.size()));
        for (std::size_t i = 0; i < shown.size(); ++i)
            shown[i] = qsizetype(i);
        model.setRows(rows, std::move(shown));
        modelBytes = heapInUse() - heapBeforeModel;
    }

    // (a), second part: a write with the page live.
    // The model's change is timed from its first announcement (the views
    // follow it there) to the page's signal that it is done.
    Timings totalTimes;
    Timings modelTimes;
    for (int round = kRounds; round < 2 * kRounds; ++round) {
        int changed = 0;
        QElapsedTimer sinceCommit;
        QElapsedTimer sinceModel;
        double lastMs = 0;
        double lastModelMs = 0;
        const auto modelStarts = [&] {
            if (!sinceModel.isValid())
                sinceModel.start();
        };
        const QList<QMetaObject::Connection> watches = {
            QObject::connect(page->model(), &QAbstractItemModel::rowsAboutToBeMoved, modelStarts),
            QObject::connect(page->model(), &QAbstractItemModel::rowsAboutToBeRemoved, modelStarts),
            QObject::connect(page->model(), &QAbstractItemModel::rowsAboutToBeInserted, modelStarts),
            QObject::connect(page->model(), &QAbstractItemModel::modelAboutToBeReset, modelStarts),
            QObject::connect(page, &CattleListPage::shownRowsChanged, [&] {
                lastMs = msSince(sinceCommit);
                lastModelMs = sinceModel.isValid() ? msSince(sinceModel) : 0.0;
                ++changed;
            })};
        touch(*database, round);
        sinceCommit.start();
        spinUntil([&] { return changed > 0; }, kWaitLimitMs);
        for (const QMetaObject::Connection &watch : watches)
            QObject::disconnect(watch);
        totalTimes.ms.push_back(lastMs);
        modelTimes.ms.push_back(lastModelMs);
    }
    const CattleListModel::Change lastChange = page->model()->lastChange();

    // The filter and the sort on their own, over the same live rows.
    Timings filterTimes;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<qsizetype> shown = page->filter().shownPositions(page->model()->liveRows());
        filterTimes.ms.push_back(msSince(timer));
        if (int(shown.size()) != shownAll)
            std::fprintf(stderr, "the filter kept %zu rows\n", shown.size());
    }

    // (b): the search on the page, and as a new database query.
    Timings searchTimes;
    Timings clearTimes;
    Timings newQueryTimes;
    int shownBySearch = 0;
    auto *search = page->findChild<QLineEdit *>(QStringLiteral("searchField"));
    for (int round = 0; round < kRounds; ++round) {
        search->setText(kSearch);
        QElapsedTimer timer;
        timer.start();
        page->applyFilters();
        searchTimes.ms.push_back(msSince(timer));
        shownBySearch = page->model()->rowCount();
        search->clear();
        timer.start();
        page->applyFilters();
        clearTimes.ms.push_back(msSince(timer));

        QObject owner;
        timer.start();
        LiveQuery<RowSequence<CattleRow>> *query = database->watchCattleForFarm(std::nullopt, kSearch, &owner);
        bool got = false;
        query->listen([&](const RowSequence<CattleRow> &) { got = true; });
        spinUntil([&] { return got; }, kWaitLimitMs);
        newQueryTimes.ms.push_back(msSince(timer));
    }

    const double live = liveTimes.median();
    const double total = totalTimes.median();
    const double pagePart = filterTimes.median() + modelTimes.median();
    const double liveRatio = live / rawTimes.median();
    const double searchRatio = searchTimes.median() / newQueryTimes.median();
    const double modelBytesPerAnimal = double(modelBytes) / s_animals;
    const auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
    std::printf("herd list page over %d animals in %d farms (%d shown), offscreen %d x %d; medians of %d rounds\n",
                s_animals, kFarms, shownAll, kWindowSize.width(), kWindowSize.height(), kRounds);
    std::printf("(a) one animal written, commit to the model holding the new rows\n");
    std::printf("  with the page live:             %8.1f ms (best %.1f)   goal < %.0f ms: %s\n", total,
                totalTimes.min(), kTargetMs, verdict(total < kTargetMs));
    std::printf("    live query read again alone:   %8.1f ms (best %.1f)\n", live, liveTimes.min());
    std::printf("    filter and sort:               %8.1f ms (best %.1f)\n", filterTimes.median(), filterTimes.min());
    std::printf("    model update, views, texts:    %8.1f ms (best %.1f)\n", modelTimes.median(), modelTimes.min());
    std::printf("    the page's part (the two):     %8.1f ms   goal < %.0f ms: %s\n", pagePart, kTargetMs,
                verdict(pagePart < kTargetMs));
    std::printf("  raw read of every row:           %8.1f ms; live query / raw read %.2f   goal < 1: %s\n",
                rawTimes.median(), liveRatio, verdict(liveRatio < 1));
    std::printf("  the model's last change: %s\n",
                lastChange == CattleListModel::Change::Move ? "one row moved"
                : lastChange == CattleListModel::Change::Reset ? "reset"
                                                                : "other");
    std::printf("(b) search kept %d animals\n", shownBySearch);
    std::printf("  applied on the page:             %8.1f ms (best %.1f)   goal < %.0f ms: %s\n", searchTimes.median(),
                searchTimes.min(), kTargetMs, verdict(searchTimes.median() < kTargetMs));
    std::printf("  back to every animal:            %8.1f ms (best %.1f)   goal < %.0f ms: %s\n", clearTimes.median(),
                clearTimes.min(), kTargetMs, verdict(clearTimes.median() < kTargetMs));
    std::printf("  as a new database query:         %8.1f ms; page / new query %.2f   goal < 1: %s\n",
                newQueryTimes.median(), searchRatio, verdict(searchRatio < 1));
    std::printf("(c) heap held (mallinfo2)\n");
    std::printf("  the page with its live rows:     %8.1f MB\n", double(heapWithPage - heapBefore) / 1e6);
    // The rows are the live query's, shared: the model adds a pointer for
    // each shown animal and nothing more.
    std::printf("  the model's own part:            %8.1f KB (%d rows), %.1f B per animal   goal <= %.0f B: %s\n",
                double(modelBytes) / 1e3, s_animals, modelBytesPerAnimal, kModelBytesPerAnimal,
                verdict(modelBytesPerAnimal <= kModelBytesPerAnimal));
    printFigure("commit to the model after one write", total, "ms");
    printFigure("search applied on the page", searchTimes.median(), "ms");
    printFigure("heap held by the page", double(heapWithPage - heapBefore) / 1e6, "MB");
    std::fflush(stdout);
    return 0;
}
