// The application's start against the smallest Qt Widgets window with the
// same Qt, side by side: the resident memory once each is idle at its first
// page, and the time from starting the process to its first painted frame.
//
//   bench_startup [--runs N] [--app PROGRAM] [--floor PROGRAM] [--platform NAME]
//
// Each run starts the program with a fresh, empty home and XDG folders (so
// the application stops at its sign-in page) and BOVIRA_REPORT_FIRST_PAINT
// set, which makes it print "first-paint <steady-clock ns>" once the first
// page a user can work with, here the sign-in page, has been painted (not a
// start screen before it). It counts as idle once its CPU time has not moved for half a
// second; then VmRSS is read from /proc and the process is ended. The
// platform is offscreen unless --platform says otherwise.

#include "bench_args.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kStartDeadlineMs = 30000;
constexpr int kIdleDeadlineMs = 20000;
constexpr int kIdleQuietMs = 500;
constexpr int kSampleMs = 50;

struct Sample
{
    double paintMs = 0;
    double rssMb = 0;
};

long long steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// utime + stime of the process, in clock ticks.
std::optional<long long> cpuTicks(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name may hold blanks; the fields count from after it.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

std::optional<double> residentMb(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return std::nullopt;
}

std::optional<Sample> runOnce(const QString &program, const QString &platform)
{
    QTemporaryDir home;
    if (!home.isValid())
        return std::nullopt;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QDir root(home.path());
    for (const char *name : {"config", "data", "cache", "state", "runtime"}) {
        root.mkpath(QString::fromLatin1(name));
        QFile::setPermissions(root.filePath(QString::fromLatin1(name)),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), root.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("BOVIRA_REPORT_FIRST_PAINT"), QStringLiteral("1"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = steadyNowNs();
    process.start(program, {});
    if (!process.waitForStarted(kStartDeadlineMs))
        return std::nullopt;

    std::optional<long long> painted;
    const QDeadlineTimer startDeadline(kStartDeadlineMs);
    while (!painted && !startDeadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith("first-paint "))
                painted = line.mid(12).toLongLong();
        }
    }
    const qint64 pid = process.processId();
    std::optional<double> rss;
    if (painted) {
        std::optional<long long> last = cpuTicks(pid);
        int quietFor = 0;
        const QDeadlineTimer idleDeadline(kIdleDeadlineMs);
        while (quietFor < kIdleQuietMs && !idleDeadline.hasExpired() && process.state() == QProcess::Running) {
            QThread::msleep(kSampleMs);
            const std::optional<long long> now = cpuTicks(pid);
            quietFor = now && last && *now == *last ? quietFor + kSampleMs : 0;
            last = now;
        }
        if (idleDeadline.hasExpired())
            std::fprintf(stderr, "%s did not go idle; memory read anyway\n", qPrintable(program));
        rss = residentMb(pid);
    }
    process.kill();
    process.waitForFinished(5000);
    if (!painted || !rss) {
        std::fprintf(stderr, "%s reported no first frame\n", qPrintable(program));
        return std::nullopt;
    }
    return Sample{double(*painted - started) / 1e6, *rss};
}

struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = countArg(argc, argv, "--runs", 5);
    const QString appProgram = QString::fromLocal8Bit(argValue(argc, argv, "--app", BOVIRA_APP_PROGRAM));
    const QString floorProgram = QString::fromLocal8Bit(argValue(argc, argv, "--floor", BOVIRA_FLOOR_PROGRAM));
    const QString platform = QString::fromLocal8Bit(argValue(argc, argv, "--platform", "offscreen"));

    std::vector<double> appPaint, appRss, floorPaint, floorRss;
    for (int run = 0; run < runs; ++run) {
        // Taking turns, so that both see the same machine.
        const std::optional<Sample> floorSample = runOnce(floorProgram, platform);
        const std::optional<Sample> appSample = runOnce(appProgram, platform);
        if (!floorSample || !appSample)
            return 1;
        floorPaint.push_back(floorSample->paintMs);
        floorRss.push_back(floorSample->rssMb);
        appPaint.push_back(appSample->paintMs);
        appRss.push_back(appSample->rssMb);
        std::printf("run %d: application %.1f MB, %.0f ms; floor %.1f MB, %.0f ms\n", run + 1, appSample->rssMb,
                    appSample->paintMs, floorSample->rssMb, floorSample->paintMs);
    }

    const Spread ar = spreadOf(appRss), fr = spreadOf(floorRss), ap = spreadOf(appPaint), fp = spreadOf(floorPaint);
    std::printf("\nstart-up, %d runs each, platform %s (min / median / max)\n", runs, qPrintable(platform));
    std::printf("idle memory at the first page: application %.1f / %.1f / %.1f MB, floor %.1f / %.1f / %.1f MB\n",
                ar.min, ar.median, ar.max, fr.min, fr.median, fr.max);
    std::printf("  ratio of the medians %.2fx (target at most 1.5x)\n", ar.median / fr.median);
    std::printf("first usable frame (the sign-in page; the floor's only frame): application %.0f / %.0f / %.0f ms,"
                " floor %.0f / %.0f / %.0f ms\n",
                ap.min,
                ap.median, ap.max, fp.min, fp.median, fp.max);
    std::printf("  ratio of the medians %.2fx (target at most 1.3x)\n", ap.median / fp.median);
    return 0;
}
