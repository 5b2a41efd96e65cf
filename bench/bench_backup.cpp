// Export of a 50 MB database and 200 photos of 300 KB, beside `zip -1 -q -r`
// of the same files in the same run: time and peak memory, and their ratios.
//
// Each side runs in a process of its own, started through bench_measure,
// and its peak is that process's own maximum resident set as wait4() reports
// it (see bench_measure.cpp for why the benchmark does not fork the sides
// itself). An idle child of this binary (Qt and the libraries loaded, nothing
// done) shows the fixed cost that is part of the export's peak.
//
//   bench_backup            runs both and prints the comparison
//   bench_backup export DIR (internal) exports the data under DIR and prints
//                           the export's milliseconds
//   bench_backup idle       (internal) starts and quits

#include "bench_support.h"
#include "data/backup/backup_service.h"
#include "data/db/local_database.h"
#include "util/bovira_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

using namespace bovira;
using namespace bovira::db;

namespace {

constexpr qint64 kDatabaseBytes = 50ll << 20;
constexpr int kPhotos = 200;
constexpr int kPhotoBytes = 300 * 1024;
const QString kUser = QStringLiteral("bench");

void makeData(const QString &documents)
{
    BoviraPaths::setDocumentsDirectory(documents);
    auto database = waitForTask(LocalDatabase::openForUser(kUser));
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
    waitForTask(LocalDatabase::disposeInstance());
}

int exportOnly(const QString &documents)
{
    BoviraPaths::setDocumentsDirectory(documents);
    auto database = waitForTask(LocalDatabase::openForUser(kUser));
    backup::BackupService service;
    QElapsedTimer timer;
    timer.start();
    waitForTask(service.exportHbx(database, QDir(documents).filePath(QStringLiteral("ours.hbx")), kUser));
    std::printf("%lld\n", timer.elapsed());
    return 0;
}

struct Side
{
    double wallMs = 0;
    long peakKb = 0;
    QByteArray output; // what the side itself printed
};

// Runs `program` in `workingDirectory` through bench_measure, which lies
// beside this binary.
std::optional<Side> measured(const QString &program, const QStringList &arguments,
                             const QString &workingDirectory = {})
{
    const std::optional<QByteArray> launched =
        runProcess({.arguments = QStringList{program} + arguments,
                    .program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench_measure")),
                    .workingDirectory = workingDirectory});
    if (!launched)
        return std::nullopt;
    QByteArray output = *launched;
    const qsizetype lastLine = output.lastIndexOf('\n', output.size() - 2) + 1;
    Side side;
    int code = -1;
    if (std::sscanf(output.constData() + lastLine, "%lf %ld %d", &side.wallMs, &side.peakKb, &code) != 3 || code != 0)
        return std::nullopt;
    output.truncate(lastLine);
    side.output = output;
    return side;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && QByteArray(argv[1]) == "idle")
        return 0;
    if (argc == 3 && QByteArray(argv[1]) == "export")
        return exportOnly(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir dir;
    std::printf("preparing %lld MB database and %d photos...\n", kDatabaseBytes >> 20, kPhotos);
    makeData(dir.path());
    const QString data = QDir(dir.path()).filePath(QStringLiteral("Bovira"));

    const QString self = QCoreApplication::applicationFilePath();
    const std::optional<Side> idle = measured(self, {QStringLiteral("idle")});
    const std::optional<Side> ours = measured(self, {QStringLiteral("export"), dir.path()});
    const std::optional<Side> zip = measured(QStringLiteral("zip"),
                                             {QStringLiteral("-1"), QStringLiteral("-q"), QStringLiteral("-r"),
                                              QStringLiteral("../zip.zip"), QStringLiteral("bovira_user_bench.sqlite"),
                                              QStringLiteral("photos/bench")},
                                             data);
    if (!idle || !ours) {
        std::fprintf(stderr, "a child of this benchmark failed\n");
        return 1;
    }
    if (!zip) {
        std::fprintf(stderr, "zip failed (is it installed?)\n");
        return 1;
    }
    const double oursMs = ours->output.trimmed().toDouble();

    std::printf("export of the database and %d photos, each side in a process of its own\n", kPhotos);
    std::printf("(peak: the maximum resident set of that process alone)\n");
    std::printf("  exportHbx:  %8.0f ms  %8ld KB peak (the export alone timed; the peak is the whole process's)\n",
                oursMs, ours->peakKb);
    std::printf("  zip -1:     %8.0f ms  %8ld KB peak (the whole zip process)\n", zip->wallMs, zip->peakKb);
    std::printf("  idle child:             %8ld KB peak (this binary with Qt and its libraries loaded, nothing done)\n",
                idle->peakKb);
    std::printf("  exportHbx peak above the idle child: %ld KB\n", ours->peakKb - idle->peakKb);
    std::printf("  time ratio: %8.2f (target <= 1.50)\n", oursMs / zip->wallMs);
    std::printf("  peak ratio: %8.2f (exportHbx / zip)\n", double(ours->peakKb) / double(zip->peakKb));
    return 0;
}
