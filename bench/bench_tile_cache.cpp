// Times a cached map tile from its request to a decoded image, as the map
// view meets it: the tile's URL keyed (BoviraTileCache::cacheKeyForTileUrl),
// the disk cache's lookup (file read and check) and the image decoded. 2,000
// Esri-sized tiles (256 x 256 JPEG) are stored first; every one is then asked
// for in a shuffled order, round after round. The plain baseline is a bare
// file read of the same bytes plus the decode. Also timed: how long store()
// holds the calling thread (the file is written on the cache's worker).
// Target: a cached tile in under 5 ms from its request. Wall times are
// printed with this thread's CPU time beside them: on a busy machine the
// worst wall time is mostly time the thread was not running.

#include "bench_support.h"
#include "data/map/google_tiles_service.h"
#include "data/map/tile_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace bovira::map;

namespace {

constexpr int kTiles = 2000;
constexpr int kRounds = 5;
constexpr double kTargetMs = 5.0;
const QString kTemplate = QStringLiteral(
    "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}");

// A tile that compresses like imagery: smooth colour with fine noise.
QByteArray makeTile(int index)
{
    QImage image(256, 256, QImage::Format_RGB32);
    QRandomGenerator random(quint32(index + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random.bounded(48));
            line[x] = qRgb((x + index) % 200 + noise, (y * 2 + index) % 180 + noise, (x + y) % 120 + noise);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

QString urlOf(int index)
{
    return fillTileUrl(kTemplate, 17, 48000 + index % 50, 70000 + index / 50);
}

struct Figures
{
    double medianMs;
    double p99Ms;
    double worstMs;
};

Figures figuresOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return Figures{times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)], times.back()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString cacheDir = dir.filePath(QStringLiteral("tiles"));
    qint64 tileBytes = 0;
    std::vector<double> storeCalls;
    {
        TileCache cache(cacheDir);
        for (int i = 0; i < kTiles; ++i) {
            const QByteArray tile = makeTile(i);
            tileBytes += tile.size();
            const QString key = BoviraTileCache::cacheKeyForTileUrl(urlOf(i), QUrl());
            QElapsedTimer timer;
            timer.start();
            cache.store(key, tile);
            storeCalls.push_back(msSince(timer));
        }
        cache.waitForWrites();
    }

    // A new cache over the folder, as at the next start of the application.
    TileCache cache(cacheDir);
    cache.waitForWrites();
    std::vector<int> order(kTiles);
    for (int i = 0; i < kTiles; ++i)
        order[i] = i;
    std::mt19937 shuffle(7);

    std::vector<double> cached;
    std::vector<double> cachedCpu;
    std::vector<double> plain;
    int misses = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const int i : order) {
            QElapsedTimer timer;
            const double cpuStart = threadCpuMs();
            timer.start();
            const QString key = BoviraTileCache::cacheKeyForTileUrl(urlOf(i), QUrl());
            const std::optional<QByteArray> bytes = cache.lookup(key);
            QImage image;
            if (!bytes || !image.loadFromData(*bytes, "JPEG"))
                ++misses;
            cached.push_back(msSince(timer));
            cachedCpu.push_back(threadCpuMs() - cpuStart);

            // Baseline: the same file read bare, and decoded.
            const QString path = cacheDir + QLatin1Char('/') + key.left(2) + QLatin1Char('/') + key
                               + QStringLiteral(".tile");
            timer.restart();
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QByteArray raw = file.readAll();
            QImage bare;
            bare.loadFromData(QByteArrayView(raw).sliced(TileCache::fileBytes(0)), "JPEG");
            plain.push_back(msSince(timer));
        }
        cache.waitForWrites(); // the reads' bookkeeping, off the clock
    }

    const Figures ours = figuresOf(cached);
    const Figures oursCpu = figuresOf(cachedCpu);
    const Figures bare = figuresOf(plain);
    const Figures store = figuresOf(storeCalls);
    std::printf("tiles: %d of %.1f KB on average, %d requests, %d misses\n", kTiles,
                double(tileBytes) / kTiles / 1024.0, int(cached.size()), misses);
    std::printf("cached tile, request to decoded image: median %.3f ms, p99 %.3f ms, worst %.3f ms (target < %.1f ms)\n",
                ours.medianMs, ours.p99Ms, ours.worstMs, kTargetMs);
    std::printf("  the same, this thread's CPU time:    median %.3f ms, p99 %.3f ms, worst %.3f ms\n", oursCpu.medianMs,
                oursCpu.p99Ms, oursCpu.worstMs);
    std::printf("plain file read + decode:              median %.3f ms, p99 %.3f ms, worst %.3f ms (ratio %.2f)\n",
                bare.medianMs, bare.p99Ms, bare.worstMs, ours.medianMs / bare.medianMs);
    std::printf("store() on the calling thread:         median %.4f ms, worst %.3f ms\n", store.medianMs,
                store.worstMs);
    const bool met = ours.p99Ms < kTargetMs && misses == 0;
    std::printf("%s\n", met ? "target met" : "TARGET MISSED");
    return met ? 0 : 1;
}
