#pragma once

// What the benchmarks that link the core share: time and the event loop, the
// figures of a timed step, a side run in a process of its own, and the raw
// statement loop of the plain baselines. The benchmarks that link the
// interface also find their application here.

#include <sqlite3.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// By its path from here: not every benchmark links the tests' support.
#include "../tests/support/run_task.h"

#ifdef QT_WIDGETS_LIB
#include "config/bovira_theme.h"

#include <QApplication>
#include <QSize>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

// --- time and the event loop ---------------------------------------------------------

// The time since `timer` started, in ms.
inline double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The processor time this thread has used, in ms. Beside a wall time it
// shows how much of it the thread was running: on a busy machine the worst
// wall times are mostly time spent waiting for a processor.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop for `ms`.
inline void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `limitMs` have passed, and says
// whether it holds. `done` is asked again after each pass over the pending
// events (a pass stops after 5 ms while events keep coming), without sleeping
// in between: a step timed across the wait ends when its condition holds,
// not when the thread next wakes.
template <typename Done>
bool spinUntil(Done &&done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs a task to its end in an event loop of its own and gives its result;
// an exception of the task is thrown here (QCoro::waitFor would wait for
// ever).
template <typename T>
T waitForTask(QCoro::Task<T> task)
{
    return bovira::test::runTask(std::move(task));
}

// --- figures ---------------------------------------------------------------------------

// The smallest, the middle and the largest of a step's figures; of an even
// number of figures, the upper of the two in the middle. All 0 when there
// are none.
struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// The times a step took, in ms, one for each time it ran.
struct Timings
{
    std::vector<double> ms;

    Spread spread() const { return spreadOf(ms); }
    double min() const { return spread().min; }
    double median() const { return spread().median; }
    double max() const { return spread().max; }
};

// A step's times on a line of their own:
//   "  <label> <median> ms median, <max> ms max"
// with the label left-aligned in `width` columns; with a target (above 0),
// then "  (target < <target> ms)", and "  OVER" when the median misses it.
inline void printTimings(const char *label, int width, const Timings &timings, double targetMs = 0)
{
    const Spread spread = timings.spread();
    std::printf("  %-*s %7.2f ms median, %7.2f ms max", width, label, spread.median, spread.max);
    if (targetMs > 0)
        std::printf("  (target < %.0f ms)%s", targetMs, spread.median < targetMs ? "" : "  OVER");
    std::printf("\n");
}

// --- a side in a process of its own ------------------------------------------------

// One run of a side of a benchmark in a process of its own, so that what it
// holds and what its heap went through are its own: `program` (this program
// when empty) with `arguments`, given `input` on its standard input when
// there is any, in `workingDirectory` (this one when empty). `limitMs` -1
// waits as long as it takes. Every member has an initializer of its own: a
// run names only what it needs, and g++ warns of a designated initializer
// that leaves out a member without one.
struct ProcessRun
{
    QStringList arguments{};
    int limitMs = -1;
    QByteArray input{};
    QString program{};
    QString workingDirectory{};
};

// What the run printed on its standard output; nothing when it did not end
// within its limit or ended with another code than 0. What it writes to its
// standard error shows as it runs.
inline std::optional<QByteArray> runProcess(const ProcessRun &run)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setWorkingDirectory(run.workingDirectory);
    process.start(run.program.isEmpty() ? QCoreApplication::applicationFilePath() : run.program, run.arguments);
    if (!run.input.isEmpty()) {
        process.write(run.input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(run.limitMs) || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The figures of a run that answers with one line of `count` figures
// separated by spaces (a side of a benchmark run in a process of its own);
// nothing when it failed or answered otherwise.
inline std::optional<QList<QByteArray>> runProcessFigures(const ProcessRun &run, qsizetype count)
{
    const std::optional<QByteArray> output = runProcess(run);
    if (!output)
        return std::nullopt;
    const QList<QByteArray> fields = output->trimmed().split(' ');
    if (fields.size() != count)
        return std::nullopt;
    return fields;
}

// --- the plain baselines -----------------------------------------------------------

// Writes `rows` into the database file at `path` by the raw statement `sql`,
// one step for each row once `bind(statement, row)` has bound its values, in
// one transaction, with SQLite's default journal. Gives the time from the
// statement's preparation to its end after the commit, in ms.
template <typename Rows, typename Bind>
double timeRawWrites(const QString &path, const char *sql, const Rows &rows, Bind &&bind)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    for (const auto &row : rows) {
        bind(st, row);
        if (sqlite3_step(st) != SQLITE_DONE)
            std::fprintf(stderr, "raw upsert failed: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_finalize(st);
    const double ms = msSince(timer);
    sqlite3_close_v2(db);
    return ms;
}

// --- the interface benchmarks ------------------------------------------------------

#ifdef QT_WIDGETS_LIB

// The window an interface benchmark shows its page in: a laptop's screen.
inline constexpr QSize kWindowSize(1280, 800);

// The application of an interface benchmark: offscreen unless
// QT_QPA_PLATFORM names another platform, in the light theme.
class BenchApplication : public QApplication
{
public:
    BenchApplication(int &argc, char **argv)
        : QApplication(offscreenUnlessSet(argc), argv)
    {
        bovira::BoviraTheme::apply(*this, bovira::Brightness::Light);
    }

private:
    // Before the application is built: it picks its platform then.
    static int &offscreenUnlessSet(int &argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
};

#endif
