// Export of a 50 MB database and 200 photos of 300 KB, beside `zip -1 -q -r`
// of the same files in the same run: time and peak memory, and their ratios.
//
//   bench_backup            runs both and prints the comparison
//   bench_backup export DIR (internal) exports the data under DIR and prints
//                           "milliseconds peak-kilobytes"

#include "data/backup/backup_service.h"
#include "data/db/local_database.h"
#include "data/platform/bovira_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace bovira;
using namespace bovira::db;

namespace {

constexpr qint64 kDatabaseBytes = 50ll << 20;
constexpr int kPhotos = 200;
constexpr int kPhotoBytes = 300 * 1024;
const QString kUser = QStringLiteral("bench");

template <typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void makeData(const QString &documents)
{
    BoviraPaths::setDocumentsDirectory(documents);
    auto database = run(LocalDatabase::openForUser(kUser));
    // Cattle rows until the file holds about 50 MB.
    int batch = 0;
    while (QFileInfo(LocalDatabase::currentDatabaseFile()).size() < kDatabaseBytes) {
        database->transaction([&] {
            for (int i = 0; i < 20000; ++i) {
                const QString id = QStringLiteral("animal-%1-%2").arg(batch).arg(i);
                database->upsertCattle(CattleCompanion{.id = id, .farmId = "farm-1", .uid = id,
                                                       .name = QStringLiteral("Animal %1").arg(i),
                                                       .electronicTag = QString::number(982000000000000ll + i),
                                                       .category = "novilha", .breed = "nelore",
                                                       .currentWeightKg = 200.0 + i % 300,
                                                       .notes = QStringLiteral("lote %1, pesagem mensal").arg(i % 37)});
            }
        });
        ++batch;
    }
    // Photos are JPEG: they do not compress.
    const QDir photos(LocalDatabase::photosDirectory());
    quint32 seed = 1;
    QByteArray bytes(kPhotoBytes, Qt::Uninitialized);
    for (int p = 0; p < kPhotos; ++p) {
        for (char &c : bytes)
            c = char((seed = seed * 1664525u + 1013904223u) >> 24);
        QFile file(photos.filePath(QStringLiteral("animal-%1.jpg").arg(p)));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    run(LocalDatabase::disposeInstance());
}

long peakKilobytes(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

int exportOnly(const QString &documents)
{
    BoviraPaths::setDocumentsDirectory(documents);
    auto database = run(LocalDatabase::openForUser(kUser));
    backup::BackupService service;
    QElapsedTimer timer;
    timer.start();
    run(service.exportHbx(database, QDir(documents).filePath(QStringLiteral("ours.hbx")), kUser));
    std::printf("%lld %ld\n", timer.elapsed(), peakKilobytes(RUSAGE_SELF));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "export")
        return exportOnly(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir dir;
    std::printf("preparing %lld MB database and %d photos...\n", kDatabaseBytes >> 20, kPhotos);
    makeData(dir.path());
    const QString data = QDir(dir.path()).filePath(QStringLiteral("Bovira"));

    // zip first: the children's peak is then zip's own.
    QProcess zip;
    zip.setWorkingDirectory(data);
    QElapsedTimer timer;
    timer.start();
    zip.start(QStringLiteral("zip"), {QStringLiteral("-1"), QStringLiteral("-q"), QStringLiteral("-r"),
                                      QStringLiteral("../zip.zip"), QStringLiteral("bovira_user_bench.sqlite"),
                                      QStringLiteral("photos/bench")});
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0) {
        std::fprintf(stderr, "zip failed (is it installed?)\n");
        return 1;
    }
    const double zipMs = double(timer.elapsed());
    const long zipPeak = peakKilobytes(RUSAGE_CHILDREN);

    QProcess ours;
    ours.start(QCoreApplication::applicationFilePath(), {QStringLiteral("export"), dir.path()});
    ours.waitForFinished(-1);
    double oursMs = 0;
    long oursPeak = 0;
    std::sscanf(ours.readAllStandardOutput().constData(), "%lf %ld", &oursMs, &oursPeak);

    std::printf("export of the database and %d photos\n", kPhotos);
    std::printf("  exportHbx:  %8.0f ms  %8ld KB peak\n", oursMs, oursPeak);
    std::printf("  zip -1:     %8.0f ms  %8ld KB peak\n", zipMs, zipPeak);
    std::printf("  time ratio: %8.2f (target <= 1.50)\n", oursMs / zipMs);
    std::printf("  peak ratio: %8.2f\n", double(oursPeak) / double(zipPeak));
    return 0;
}
