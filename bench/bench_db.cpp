// Compares the typed layer with a raw prepared statement on the same rows,
// and times the re-run of the herd list's live query (watchCattleForFarm for
// one farm of 20,000 animals, beside another farm's 20,000) after one write.

#include "bench_args.h"
#include "bench_support.h"
#include "data/db/app_database.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

using namespace bovira::db;

namespace {

constexpr int kRows = 100000;
// Even on purpose of the turn-taking in main: with 6 rounds each side goes first three times. An
// odd number would give the typed side one more first turn.
constexpr int kRounds = 6;
// The live query: animals of the watched farm, and of another farm in the
// same table, which the query's farm filter leaves out.
// The herd size; "--animals N" sets another.
int s_liveFarmAnimals = 20000;
// Not changed by --animals: with --animals 50000 the live table holds 70,000 rows, 20,000 of them
// filtered out.
constexpr int kLiveOtherFarmAnimals = 20000;
constexpr int kLiveRuns = 11;
const QString kLiveFarm = QStringLiteral("farm-1");
const QString kOtherFarm = QStringLiteral("farm-2");

// The plain data both paths write.
struct Animal
{
    // makeAnimals fills these fields by position, so a change of their order here must be made
    // there too; two swapped texts would still compile.
    QString id, farmId, uid, name, tag, left, right, category, breed, birthDate, notes, lot;
    double weight, lng, lat, price;
    // Seconds since the epoch, written as both updated_at and created_at.
    qint64 updated;
};

// Rows are derived from their index alone, so every call with the same arguments gives the same
// data. Two farms in one table need different prefixes, because the upsert goes by id: "id-7" and
// "other-7" stay two rows, while a shared prefix would make the second farm overwrite the first.
std::vector<Animal> makeAnimals(int count, const QString &farmId = QStringLiteral("farm-1"),
                                const QString &idPrefix = QStringLiteral("id-"))
{
    std::vector<Animal> animals;
    animals.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        // For i = 107 this gives id "id-107", uid "UID107", weight 307.5 (the weights repeat every
        // 100 animals), price 2607 and updated 1700000107.
        animals.push_back({idPrefix + n, farmId, QStringLiteral("UID") + n,
                           QStringLiteral("Animal ") + n, QStringLiteral("9820000") + n, QStringLiteral("L") + n,
                           QStringLiteral("R") + n, QStringLiteral("novilha"), QStringLiteral("nelore"),
                           QStringLiteral("2022-03-04"), QStringLiteral("notes"), QStringLiteral("lot-7"),
                           300.5 + i % 100, -55.1, -11.2, 2500.0 + i, 1700000000 + i});
    }
    return animals;
}

// Sets the same 21 columns, with the same values, that rawUpsert binds. A column added on one side
// only would make the ratio compare different work.
CattleCompanion companionOf(const Animal &a)
{
    const QDateTime updated = QDateTime::fromSecsSinceEpoch(a.updated, Qt::UTC);
    return CattleCompanion{.id = a.id, .farmId = a.farmId, .uid = a.uid, .name = a.name,
                           .electronicTag = a.tag, .visualTagLeft = a.left, .visualTagRight = a.right,
                           .category = a.category, .breed = a.breed, .birthDate = a.birthDate,
                           .status = QStringLiteral("active"), .currentWeightKg = a.weight, .notes = a.notes,
                           .mapLng = a.lng, .mapLat = a.lat, .mapLotId = a.lot, .mapLotLocked = false,
                           .updatedAt = updated, .createdAt = updated, .dirty = true,
                           .purchasePrice = a.price};
}

double typedUpsert(const QString &path, const std::vector<Animal> &animals)
{
    AppDatabase database([path] { return path; });
    database.customSelect(QStringLiteral("SELECT 1")); // open and create the schema first
    QElapsedTimer timer;
    timer.start();
    // The clock covers building each companion as well as writing it, and stops only once the
    // transaction has returned. The raw side likewise converts its texts while it writes.
    database.transaction([&] {
        for (const Animal &a : animals)
            database.upsert<Cattle>(companionOf(a));
    });
    return msSince(timer);
}

double rawUpsert(const QString &path, const std::vector<Animal> &animals)
{
    {
        // Creates the tables through the typed layer, so both sides write to the same schema. The
        // inner scope closes this database before timeRawWrites gets the path.
        AppDatabase schema([path] { return path; });
        schema.customSelect(QStringLiteral("SELECT 1"));
    }
    // The placeholders follow the column list, so parameter 1 is id and 21 is purchase_price. Each
    // round uses a new file and the ids are distinct, so the rows are inserted and the conflict
    // branch is not taken.
    const char *sql =
        "INSERT INTO \"cattle\" (\"id\", \"farm_id\", \"uid\", \"name\", \"electronic_tag\", \"visual_tag_left\", "
        "\"visual_tag_right\", \"category\", \"breed\", \"birth_date\", \"status\", \"current_weight_kg\", \"notes\", "
        "\"map_lng\", \"map_lat\", \"map_lot_id\", \"map_lot_locked\", \"updated_at\", \"created_at\", \"dirty\", "
        "\"purchase_price\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (\"id\") DO UPDATE SET \"id\" = excluded.\"id\", \"farm_id\" = excluded.\"farm_id\", "
        "\"uid\" = excluded.\"uid\", \"name\" = excluded.\"name\", \"electronic_tag\" = excluded.\"electronic_tag\", "
        "\"visual_tag_left\" = excluded.\"visual_tag_left\", \"visual_tag_right\" = excluded.\"visual_tag_right\", "
        "\"category\" = excluded.\"category\", \"breed\" = excluded.\"breed\", \"birth_date\" = excluded.\"birth_date\", "
        "\"status\" = excluded.\"status\", \"current_weight_kg\" = excluded.\"current_weight_kg\", "
        "\"notes\" = excluded.\"notes\", \"map_lng\" = excluded.\"map_lng\", \"map_lat\" = excluded.\"map_lat\", "
        "\"map_lot_id\" = excluded.\"map_lot_id\", \"map_lot_locked\" = excluded.\"map_lot_locked\", "
        "\"updated_at\" = excluded.\"updated_at\", \"created_at\" = excluded.\"created_at\", "
        "\"dirty\" = excluded.\"dirty\", \"purchase_price\" = excluded.\"purchase_price\"";
    const QString active = QStringLiteral("active");
    // Texts go in as UTF-8, the file's own encoding, as the typed layer binds
    // them: each converted once and kept until its row has been written.
    std::array<QByteArray, 22> utf8;
    // Slot i holds the text of parameter i. SQLite counts parameters from 1, so 21 of them need 22
    // slots and slot 0 stays empty. SQLITE_STATIC makes SQLite keep the pointer without copying,
    // so two parameters sharing a slot would leave the first pointing at replaced bytes.
    auto text = [&utf8](sqlite3_stmt *s, int i, const QString &v) {
        QByteArray &bytes = utf8[std::size_t(i)];
        bytes = v.toUtf8();
        sqlite3_bind_text(s, i, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    };
    return timeRawWrites(path, sql, animals, [&](sqlite3_stmt *st, const Animal &a) {
        text(st, 1, a.id);
        text(st, 2, a.farmId);
        text(st, 3, a.uid);
        text(st, 4, a.name);
        text(st, 5, a.tag);
        text(st, 6, a.left);
        text(st, 7, a.right);
        text(st, 8, a.category);
        text(st, 9, a.breed);
        text(st, 10, a.birthDate);
        text(st, 11, active);
        sqlite3_bind_double(st, 12, a.weight);
        text(st, 13, a.notes);
        sqlite3_bind_double(st, 14, a.lng);
        sqlite3_bind_double(st, 15, a.lat);
        text(st, 16, a.lot);
        // Booleans go in as integers: 0 here for map_lot_locked and 1 at parameter 20 for dirty,
        // matching false and true in companionOf.
        sqlite3_bind_int64(st, 17, 0);
        sqlite3_bind_int64(st, 18, a.updated);
        sqlite3_bind_int64(st, 19, a.updated);
        sqlite3_bind_int64(st, 20, 1);
        sqlite3_bind_double(st, 21, a.price);
    });
}

struct LiveTimes
{
    Spread ms;
    qsizetype rows = 0; // in the last result
};

// Fills a new database with both farms, listens to the watched farm's query, then repeatedly
// writes one animal and pumps the event loop until the listener has counted another result.
LiveTimes liveRerun(const QString &path)
{
    AppDatabase database([path] { return path; });
    const std::vector<Animal> herd = makeAnimals(s_liveFarmAnimals, kLiveFarm);
    const std::vector<Animal> others = makeAnimals(kLiveOtherFarmAnimals, kOtherFarm, QStringLiteral("other-"));
    // The two farms' rows interleaved, as a table that grew over time holds them.
    database.transaction([&] {
        // Runs to the longer list, so farms of unequal size are still written whole: with 50,000
        // and 20,000 animals the last 30,000 rows are all the watched farm's.
        for (std::size_t i = 0; i < std::max(herd.size(), others.size()); ++i) {
            if (i < herd.size())
                database.upsert<Cattle>(companionOf(herd[i]));
            if (i < others.size())
                database.upsert<Cattle>(companionOf(others[i]));
        }
    });
    // Handles events the bulk fill left queued, before the watch exists, so they do not fall into
    // a timed run.
    QCoreApplication::processEvents();

    auto *live = database.watchCattleForFarm(kLiveFarm, std::nullopt, nullptr);
    int emissions = 0;
    qsizetype rows = 0;
    live->listen([&](const RowSequence<CattleRow> &result) {
        ++emissions;
        rows = result.size();
    });

    Timings times;
    for (int run = 0; run < kLiveRuns; ++run) {
        // Taken before the write, so a result delivered while upsert is still running also ends
        // the wait below.
        const int before = emissions;
        // A different animal each run, so the name really changes every time. The farm stays the
        // same, so the row remains in the result and the row count does not move.
        CattleCompanion change = companionOf(herd[std::size_t(run)]);
        change.name = QStringLiteral("renamed");
        database.upsert<Cattle>(change);
        // From the committed write to the fresh result in the listener.
        QElapsedTimer timer;
        timer.start();
        // The listener runs on this thread, from inside processEvents. The call does not sleep
        // when the queue is empty, so no wake-up delay is added to the figure.
        while (emissions == before)
            QCoreApplication::processEvents();
        times.ms.push_back(msSince(timer));
    }
    // Deleted while the database and the counters its listener captured by reference still exist.
    delete live;
    return {times.spread(), rows};
}

} // namespace

int main(int argc, char *argv[])
{
    s_liveFarmAnimals = herdSizeArg(argc, argv, s_liveFarmAnimals);
    QCoreApplication app(argc, argv);
    // Holds every database file of the run and removes them when main returns.
    QTemporaryDir dir;
    // "live" runs the live-query part alone (for profiling).
    const bool liveOnly = argc > 1 && QByteArray(argv[1]) == "live";
    const std::vector<Animal> animals = makeAnimals(liveOnly ? 0 : kRows);

    // Larger than any real time, so the first round's figure always replaces it.
    double typed = 1e18;
    double raw = 1e18;
    // The two sides take turns at going first: the second runs on the heap
    // and the file system that the first has just used.
    for (int round = 0; !liveOnly && round < kRounds; ++round) {
        const QString r = QString::number(round);
        const QString typedFile = dir.filePath(QStringLiteral("typed") + r + QStringLiteral(".sqlite"));
        const QString rawFile = dir.filePath(QStringLiteral("raw") + r + QStringLiteral(".sqlite"));
        if (round % 2 == 0) {
            typed = std::min(typed, typedUpsert(typedFile, animals));
            raw = std::min(raw, rawUpsert(rawFile, animals));
        } else {
            raw = std::min(raw, rawUpsert(rawFile, animals));
            typed = std::min(typed, typedUpsert(typedFile, animals));
        }
    }
    if (!liveOnly) {
    std::printf("upsert of %d cattle rows in one transaction (best of %d)\n", kRows, kRounds);
    std::printf("  typed layer:   %8.1f ms\n", typed);
    std::printf("  raw statement: %8.1f ms\n", raw);
    // Each side's best round, which need not be the same one: 550 ms against 500 ms gives 1.10,
    // just on the target.
    std::printf("  ratio:         %8.2f (target <= 1.10)\n", typed / raw);
    }

    const LiveTimes live = liveRerun(dir.filePath(QStringLiteral("live.sqlite")));
    std::printf("live query watchCattleForFarm(\"%s\"): %d animals of that farm, %d of another in the table\n",
                qPrintable(kLiveFarm), s_liveFarmAnimals, kLiveOtherFarmAnimals);
    std::printf("  re-run after one write (%d runs): median %.1f ms, min %.1f ms, max %.1f ms (%lld rows in the result)\n",
                kLiveRuns, live.ms.median, live.ms.min, live.ms.max, qint64(live.rows));
    // The herd size stays out of the name, as printFigure requires, so runs of different sizes can
    // be matched.
    printFigure("live re-run after one write, median", live.ms.median, "ms");
    printFigure("live re-run after one write, slowest", live.ms.max, "ms");
    // The ratio's target is only printed; missing it does not change the exit code.
    return 0;
}
