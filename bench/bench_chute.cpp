// Times the chute's animal lookup among 20,000 animals of one farm (and
// 2,000 of another): BreteRepository::lookupLocal, that is
// AppDatabase::findCattleByIdentification answered from the identifier index
// kept in memory, by uid, electronic tag and visual tag, found and not found.
// Three figures: the first lookup (which reads the index), lookups in a row,
// and lookups each after one animal was written (as a recording does, so the
// index reads that row again). The baseline is the plain way, in the same
// run: the farm's active animals read from the table, then the same rules
// over them, for each lookup.

#include "bench_args.h"
#include "bench_support.h"
#include "data/brete/brete_repository.h"
#include "data/db/app_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace bovira;
using namespace bovira::db;

namespace {

// The herd size; "--animals N" sets another.
int s_animals = 20000;
constexpr int kOtherFarmAnimals = 2000;
constexpr int kLookups = 4000;
constexpr int kWrittenLookups = 1000;
constexpr int kBaselineLookups = 40;
constexpr double kTargetMs = 5.0;
const QString kFarm = QStringLiteral("farm-1");
const QString kOtherFarm = QStringLiteral("farm-2");
const QDateTime kEarlier(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);

CattleCompanion animalOf(const QString &farmId, int i)
{
    const QString n = QString::number(i);
    return CattleCompanion{.id = farmId + QStringLiteral("-animal-") + n,
                           .farmId = farmId,
                           .uid = QStringLiteral("BR-%1").arg(i, 6, 10, QLatin1Char('0')),
                           .name = QStringLiteral("Animal ") + n,
                           .electronicTag = QStringLiteral("982000%1").arg(i, 9, 10, QLatin1Char('0')),
                           .visualTagLeft = QStringLiteral("K%1").arg(i),
                           .visualTagRight = i % 3 == 0 ? QStringLiteral("R%1").arg(i) : QString(),
                           .tattoo = QStringLiteral("T") + n,
                           .branding = "AB",
                           .sex = i % 2 ? "F" : "M",
                           .category = "novilha",
                           .breed = "nelore",
                           .birthDate = "2022-03-04",
                           .status = i % 50 == 0 ? "sold" : "active",
                           .currentWeightKg = 300.5 + i % 100,
                           .currentPaddockId = "paddock-1",
                           .paddockName = "Piquete 1",
                           .moduleId = "m1",
                           .moduleName = "Módulo 1",
                           .notes = "observações do animal",
                           .mapLng = -50.5 + i * 1e-6,
                           .mapLat = -20.5,
                           .mapLotId = "lot-7",
                           .updatedAt = std::optional(kEarlier),
                           .createdAt = std::optional(kEarlier),
                           .dirty = false,
                           .purchasePrice = 2500.0,
                           .sireId = "sire",
                           .damId = "dam"};
}

// The keys of lookup i, in turn: a uid, an electronic tag, a visual tag in
// digits that no animal has (so every animal is tried), a visual tag with its
// letter, and a uid that finds nothing.
brete::ChuteLookupKeys keysOf(int i)
{
    const int animal = (i * 7919) % s_animals;
    brete::ChuteLookupKeys keys;
    switch (i % 5) {
    case 0:
        keys.uid = QStringLiteral("br-%1").arg(animal, 6, 10, QLatin1Char('0'));
        break;
    case 1:
        keys.electronicTag = QStringLiteral("982000%1").arg(animal, 9, 10, QLatin1Char('0'));
        break;
    case 2:
        keys.visualTag = QString::number(animal + 100000);
        break;
    case 3:
        keys.visualTag = QStringLiteral("K%1").arg(animal);
        break;
    default:
        keys.uid = QStringLiteral("BR-999999"); // nobody
        break;
    }
    return keys;
}

// The plain way: the farm's active animals read, then the rules over them.
std::optional<CattleRow> plainLookup(AppDatabase &database, const brete::ChuteLookupKeys &keys)
{
    const QList<CattleRow> herd = database.listActiveCattle(kFarm);
    const QString uid = keys.uid.trimmed().toUpper();
    const QString electronic = keys.electronicTag.trimmed();
    const QString visual = keys.visualTag.trimmed().toUpper();
    const QString tattoo = keys.tattoo.trimmed().toUpper();
    const auto digits = [](const QString &text) {
        QString only;
        for (const QChar c : text) {
            if (c.isDigit())
                only += c;
        }
        return only;
    };
    const bool visualDigits = !visual.isEmpty() && digits(visual) == visual;
    const auto first = [&herd](const QString &key, auto matches) -> std::optional<CattleRow> {
        if (key.isEmpty())
            return std::nullopt;
        for (const CattleRow &row : herd) {
            if (matches(row))
                return row;
        }
        return std::nullopt;
    };
    if (auto row = first(uid, [&](const CattleRow &r) { return r.uid.toUpper() == uid; }))
        return row;
    if (auto row = first(electronic, [&](const CattleRow &r) { return r.electronicTag == electronic; }))
        return row;
    if (auto row = first(visual, [&](const CattleRow &r) {
            const QString left = r.visualTagLeft.toUpper();
            const QString right = r.visualTagRight.toUpper();
            return left.endsWith(visual) || right.endsWith(visual)
                   || (visualDigits && (digits(left) == visual || digits(right) == visual));
        }))
        return row;
    return first(tattoo, [&](const CattleRow &r) { return r.tattoo.toUpper() == tattoo; });
}

} // namespace

int main(int argc, char **argv)
{
    s_animals = herdSizeArg(argc, argv, s_animals);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("chute.sqlite"));
    const auto database = std::make_shared<AppDatabase>([path] { return path; });
    database->transaction([&] {
        for (int i = 0; i < s_animals; ++i) {
            database->upsertCattle(animalOf(kFarm, i));
            if (i < kOtherFarmAnimals)
                database->upsertCattle(animalOf(kOtherFarm, i));
        }
    });
    const auto repository = std::make_shared<brete::BreteRepository>(nullptr, database, nullptr);

    // Both ways must give the same answers.
    int found = 0;
    for (int i = 0; i < 200; ++i) {
        const auto ours = repository->lookupLocal(kFarm, keysOf(i));
        const auto plain = plainLookup(*database, keysOf(i));
        if (ours != plain) {
            std::fprintf(stderr, "lookup %d differs from the plain way\n", i);
            return 1;
        }
        found += ours ? 1 : 0;
    }

    // The first lookup of a fresh database reads the index.
    const auto fresh = std::make_shared<AppDatabase>([path] { return path; });
    fresh->customSelect(QStringLiteral("SELECT 1")); // opened before the clock starts
    const auto freshRepository = std::make_shared<brete::BreteRepository>(nullptr, fresh, nullptr);
    QElapsedTimer timer;
    timer.start();
    freshRepository->lookupLocal(kFarm, keysOf(0));
    const double firstMs = msSince(timer);

    qint64 slowestNs = 0;
    QElapsedTimer each;
    timer.start();
    for (int i = 0; i < kLookups; ++i) {
        each.start();
        found += repository->lookupLocal(kFarm, keysOf(i)) ? 1 : 0;
        slowestNs = std::max(slowestNs, each.nsecsElapsed());
    }
    const double oursMs = msSince(timer) / kLookups;

    // Each lookup after a recording-like write of one animal; the write's
    // own commit is not timed.
    qint64 writtenNs = 0;
    for (int i = 0; i < kWrittenLookups; ++i) {
        CattleCompanion weighed = animalOf(kFarm, (i * 31) % s_animals);
        weighed.currentWeightKg = 400.0 + i % 7;
        weighed.dirty = true;
        database->upsertCattle(weighed);
        each.start();
        found += repository->lookupLocal(kFarm, keysOf(i)) ? 1 : 0;
        const qint64 ns = each.nsecsElapsed();
        writtenNs += ns;
        slowestNs = std::max(slowestNs, ns);
    }
    const double writtenMs = double(writtenNs) / 1e6 / kWrittenLookups;

    timer.start();
    for (int i = 0; i < kBaselineLookups; ++i)
        found += plainLookup(*database, keysOf(i)) ? 1 : 0;
    const double plainMs = msSince(timer) / kBaselineLookups;

    std::printf("Chute lookup among %d animals (%d answers found)\n", s_animals, found);
    std::printf("  first lookup, reading the index:      %8.3f ms\n", firstMs);
    std::printf("  lookups in a row:                     %8.4f ms each (%d)\n", oursMs, kLookups);
    std::printf("  lookups after one animal was written: %8.4f ms each (%d)\n", writtenMs, kWrittenLookups);
    std::printf("  plain way (read the herd, then match):%8.3f ms each (%d)\n", plainMs, kBaselineLookups);
    std::printf("  plain / ours: %.0fx in a row, %.0fx after a write\n", plainMs / oursMs, plainMs / writtenMs);
    std::printf("  slowest single lookup after the first: %.4f ms\n", double(slowestNs) / 1e6);
    const double worst = std::max(oursMs, writtenMs);
    printFigure("first lookup", firstMs, "ms");
    printFigure("lookup in a row", oursMs, "ms");
    printFigure("lookup after a write", writtenMs, "ms");
    std::printf("  target: under %.1f ms per lookup: %s (%.4f ms on average, the slower of the two)\n", kTargetMs,
                worst < kTargetMs ? "met" : "MISSED", worst);
    return worst < kTargetMs ? 0 : 2;
}
