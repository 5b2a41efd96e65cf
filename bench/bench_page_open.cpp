// How long the interface thread goes without running its event loop while
// a page of a large herd opens: the real page, built as the application
// builds it, with the application's services over a database of 20,000 and
// of 50,000 animals of one farm. A 5 ms timer ticks on the interface thread;
// for each page the benchmark reports the longest gap between two ticks from
// the page's construction until it shows its rows (and a short tail after
// them), beside the goal (< 50 ms at 20,000 animals, < 100 ms at 50,000).
//
// The pages:
//   - herd: the herd list, built by the farm shell on the first click of
//     "Rebanho" (FarmShell::go), until its list holds every animal;
//   - form: the form of a new animal of the farm (PageRoutes::openCattleForm),
//     until its sire and dam lists hold the candidates;
//   - sale and purchase: the sale and the purchase page
//     (PageRoutes::openTransaction), until it has started, then "Carregar
//     lista de animais" clicked, until the lines are on the page;
//   - expense: the expense page (PageRoutes::openExpense), until its
//     "Animal" choice holds the farm's animals;
//   - chute: the work page of an active chute session, as "Continuar" opens
//     it (PageRoutes::openChuteSession), until it holds the farm's animals
//     (its sire and dam choices).
//
// Each run is a process of its own, started from the same database file, so
// that every "first" figure is the page's first opening in a process, as the
// user sees it after starting the application: the farm shell is up, shown
// offscreen at 1280 x 800 with its dashboard, when the page is opened. The
// same process then opens the page once more ("again"): a new page of the
// same kind over the same services.
//
//   bench_page_open [--animals N] [--runs R] [--page herd|form|sale|purchase|expense|chute] [--gaps]
//
// ("--make-db FILE --animals N" writes the database of N animals the runs
// start from; "--gaps" with "--child --page P --db FILE" then runs one
// process on it and lists its gaps over 20 ms, with when each ended.)
//
// Build in Release and run by hand. A missed goal is printed, not turned
// into a failed exit: this reports.

#include "bench_args.h"
#include "bench_support.h"
#include "data/auth/session_service.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "gap_meter.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "data/brete/chute_work_state.h"
#include "ui/brete_work_page.h"
#include "ui/cattle_form_page.h"
#include "ui/cattle_list_model.h"
#include "ui/cattle_list_page.h"
#include "ui/farm_shell.h"
#include "ui/finance_expense_page.h"
#include "ui/finance_tx_lines.h"
#include "ui/finance_tx_page.h"
#include "ui/page_routes.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace bovira;
using namespace bovira::db;

namespace {

constexpr int kTickMs = 5;
// How long the meter keeps running once the page shows its rows: the frame
// that paints them falls inside.
constexpr int kTailMs = 50;
constexpr int kLimitMs = 60000;
constexpr int kDefaultRuns = 5;
constexpr double kTraceGapMs = 20.0;
const QString kUser = QStringLiteral("bench");
const QString kFarm = QStringLiteral("F1");

struct FarmSize
{
    int animals;
    double goalMs; // no gap may be longer
};

constexpr FarmSize kSizes[] = {{20000, 50.0}, {50000, 100.0}};
const char *const kPages[] = {"herd", "form", "sale", "purchase", "expense", "chute"};
// The chute work page, opened by "Continuar", shows within this whatever the
// farm's size, and reads the farm's animals behind it.
constexpr double kChuteGoalMs = 100.0;

double goalFor(const QString &page, const FarmSize &size)
{
    return page == QLatin1String("chute") ? kChuteGoalMs : size.goalMs;
}
const QString kSession = QStringLiteral("S1");

// One farm whose user owns it (so that finance is open), with every animal;
// one in ten sold, one in fifty excluded.
void fillHerd(AppDatabase &database, int animals)
{
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    database.transaction([&] {
        database.upsertFarm(FarmsCompanion{.id = kFarm, .name = QStringLiteral("Fazenda Boa Vista"),
                                           .myRole = QStringLiteral("owner")});
        database.upsertChuteSession(ChuteSessionsLocalCompanion{.id = kSession, .farmId = kFarm,
                                                                .name = QStringLiteral("Pesagem"),
                                                                .status = QStringLiteral("active"),
                                                                .startedAt = start});
        for (int i = 0; i < animals; ++i) {
            const QString n = QString::number(i);
            database.upsertCattle(CattleCompanion{
                .id = QStringLiteral("animal-%1").arg(i, 6, 10, QLatin1Char('0')),
                .farmId = kFarm,
                .uid = QStringLiteral("BR-%1").arg(i, 8, 10, QLatin1Char('0')),
                .name = i % 3 ? QStringLiteral("Animal ") + n : QString(),
                .electronicTag = QStringLiteral("982000") + n,
                .visualTagLeft = QStringLiteral("K") + n,
                .tattoo = QStringLiteral("T") + n,
                .branding = QStringLiteral("AB"),
                .sex = i % 2 ? "M" : "F",
                .category = "novilha",
                .breed = "nelore",
                .birthDate = "2022-03-04",
                .status = i % 50 == 7 ? "excluded" : i % 10 == 9 ? "sold" : "active",
                .currentWeightKg = 250.0 + i % 200,
                .currentPaddockId = QStringLiteral("P%1").arg(i % 30),
                .paddockName = QStringLiteral("Piquete %1").arg(i % 30),
                .moduleName = "Norte",
                .updatedAt = start.addSecs(i),
                .dirty = false});
        }
    });
}

// --- one run, in a process of its own -------------------------------------------

struct Opening
{
    double largestMs = 0;
    double buildMs = 0; // the call that builds and shows the page
    double shownMs = 0; // until the page showed its rows
    bool shown = false;
};

class Run
{
public:
    Run(const QString &page, bool traceGaps) : m_page(page), m_traceGaps(traceGaps) {}

    // The shell up and shown, its opening sync over.
    bool startShell(const QString &databaseFile)
    {
        m_fx.storeSession(QStringLiteral("access"), kUser);
        const QString file = LocalDatabase::databaseFile(LocalDatabase::resolveUserKey(kUser));
        QFile::remove(file);
        if (!QFile::copy(databaseFile, file))
            return false;
        m_fx.server.onJson("GET", "/farms/", 200,
                           R"([{"id":"F1","name":"Fazenda Boa Vista","my_role":"owner"}])");
        m_fx.server.onJson("GET", "/sync/pull/", 200, R"({"server_time":"2026-01-01T00:00:00Z"})");
        test::runTask(m_fx.services->sessionService().bindLoggedInUser(kUser));
        m_host = std::make_unique<QWidget>();
        new SnackBar(m_host.get());
        m_shell = new FarmShell(*m_fx.services, [] {});
        m_stack = new PageStack(m_shell, m_host.get());
        m_host->resize(kWindowSize);
        m_stack->resize(kWindowSize);
        m_host->show();
        bool synced = false;
        QObject::connect(m_shell, &FarmShell::initialSyncFinished, [&synced] { synced = true; });
        if (!spinUntil([&] { return synced; }, kLimitMs))
            return false;
        // What the shell's start left to do settles first.
        runEventLoopFor(500);
        return true;
    }

    Opening open(bool first)
    {
        Opening opening;
        QElapsedTimer clock;
        m_meter.start();
        clock.start();
        std::function<bool()> done;
        if (m_page == QLatin1String("herd"))
            done = openHerd(first);
        else if (m_page == QLatin1String("form"))
            done = openForm();
        else if (m_page == QLatin1String("sale") || m_page == QLatin1String("purchase"))
            done = openTransaction(m_page == QLatin1String("sale"));
        else if (m_page == QLatin1String("chute"))
            done = openChute();
        else
            done = openExpense();
        opening.buildMs = msSince(clock);
        opening.shown = spinUntil(done, kLimitMs);
        opening.shownMs = msSince(clock);
        runEventLoopFor(kTailMs);
        m_meter.stop();
        opening.largestMs = m_meter.largest();
        // "--gaps": where the long gaps fell, to find what made them.
        if (m_traceGaps) {
            for (const auto &[gap, end] : m_meter.gapsOver(kTraceGapMs))
                std::fprintf(stderr, "  %s gap of %.1f ms, ending %.1f ms after the start (rows shown at %.1f ms)\n",
                             first ? "first" : "again", gap, end, opening.shownMs);
        }
        return opening;
    }

    // The page opened is closed again.
    void close()
    {
        while (m_stack->depth() > 1)
            m_stack->pop();
        m_shell->go(FarmShell::Dashboard);
        runEventLoopFor(300);
    }

private:
    PageRoutes routes() const
    {
        return PageRoutes(*m_fx.services, [stack = m_stack] { return stack; });
    }

    std::function<bool()> openHerd(bool first)
    {
        CattleListPage *page = nullptr;
        if (first) {
            // As a click on "Rebanho" does.
            m_shell->go(FarmShell::Herd);
            page = qobject_cast<CattleListPage *>(m_shell->page(FarmShell::Herd));
        } else {
            // The shell keeps its page: a new one of the same kind.
            page = new CattleListPage(*m_fx.services, routes().herd([] {}));
            m_stack->push(page);
        }
        QPointer<CattleListPage> guard(page);
        return [guard] {
            return guard && guard->hasDelivered() && !guard->isLoading() && guard->model()->rowCount() > 0;
        };
    }

    std::function<bool()> openForm()
    {
        QPointer<CattleFormPage> page(routes().openCattleForm(kFarm, std::nullopt));
        return [page] {
            if (!page || !page->isLoaded())
                return false;
            auto *sire = page->findChild<QComboBox *>(QStringLiteral("sire"));
            return sire && sire->count() > 1;
        };
    }

    std::function<bool()> openTransaction(bool sale)
    {
        QPointer<FinanceTxPage> page(qobject_cast<FinanceTxPage *>(routes().openTransaction(sale, kFarm)));
        auto loading = std::make_shared<bool>(false);
        auto loaded = std::make_shared<bool>(false);
        QObject::connect(page, &FinanceTxPage::linesLoaded, [loaded] { *loaded = true; });
        return [page, loading, loaded] {
            if (!page)
                return false;
            if (!*loading) {
                if (page->state() != FinanceTxPage::State::Shown)
                    return false;
                // "Carregar lista de animais", as soon as the page has started.
                *loading = true;
                page->findChild<QAbstractButton *>(QStringLiteral("loadManualButton"))->click();
            }
            return *loaded && page->lineModel().rowCount() > 0;
        };
    }

    std::function<bool()> openExpense()
    {
        QPointer<FinanceExpensePage> page(qobject_cast<FinanceExpensePage *>(routes().openExpense(kFarm)));
        return [page] {
            if (!page || page->isLoading() || page->animals().isEmpty())
                return false;
            auto *animal = page->findChild<QComboBox *>(QStringLiteral("animal"));
            return animal && animal->count() == page->animals().size();
        };
    }

    std::function<bool()> openChute()
    {
        m_fx.server.onJson("GET", "/chute-sessions/S1/records/", 200, "[]");
        m_fx.server.onJson("GET", "/chute-sessions/S1/vaccines/", 200, "[]");
        QPointer<BreteWorkPage> page(routes().openChuteSession(kFarm, kSession, QStringLiteral("Pesagem"), false));
        return [page] { return page && !page->state().farmCattle().isEmpty(); };
    }

    QString m_page;
    bool m_traceGaps = false;
    test::AppFixture m_fx;
    std::unique_ptr<QWidget> m_host;
    FarmShell *m_shell = nullptr;
    PageStack *m_stack = nullptr;
    GapMeter m_meter{kTickMs};
};

int runChild(int argc, char **argv)
{
    const QString page = QString::fromLatin1(argValue(argc, argv, "--page", "herd"));
    const QString databaseFile = QString::fromLocal8Bit(argValue(argc, argv, "--db", ""));
    Run run(page, hasArg(argc, argv, "--gaps"));
    if (!run.startShell(databaseFile)) {
        std::fprintf(stderr, "the shell did not start\n");
        return 1;
    }
    for (const bool first : {true, false}) {
        const Opening opening = run.open(first);
        if (!opening.shown)
            std::fprintf(stderr, "the %s page did not show its rows\n", qPrintable(page));
        std::printf("opening %s largest %.3f build %.3f shown %.3f\n", first ? "first" : "again", opening.largestMs,
                    opening.buildMs, opening.shownMs);
        run.close();
    }
    return 0;
}

// --- the runs, from the parent ------------------------------------------------------

struct Figures
{
    std::vector<double> largest;
    std::vector<double> build;
    std::vector<double> shown;
};

// "min / median / max", in whole ms.
QString spreadText(const std::vector<double> &values)
{
    if (values.empty())
        return QStringLiteral("-");
    const Spread spread = spreadOf(values);
    return QStringLiteral("%1 / %2 / %3")
        .arg(spread.min, 0, 'f', 0)
        .arg(spread.median, 0, 'f', 0)
        .arg(spread.max, 0, 'f', 0);
}

// A database file of that many animals.
QString makeDatabase(const QString &folder, int animals)
{
    test::AppFixture fx;
    fx.storeSession(QStringLiteral("access"), kUser);
    test::runTask(fx.services->sessionService().bindLoggedInUser(kUser));
    fillHerd(*fx.services->database(), animals);
    test::runTask(LocalDatabase::disposeInstance());
    const QString file = QDir(folder).filePath(QStringLiteral("herd-%1.sqlite").arg(animals));
    QFile::remove(file);
    if (!QFile::copy(LocalDatabase::databaseFile(LocalDatabase::resolveUserKey(kUser)), file))
        return {};
    return file;
}

int runParent(int argc, char **argv)
{
    std::vector<FarmSize> sizes(std::begin(kSizes), std::end(kSizes));
    const int asked = herdSizeArg(argc, argv, 0);
    if (asked > 0)
        sizes = {FarmSize{asked, asked <= 35000 ? kSizes[0].goalMs : kSizes[1].goalMs}};
    const int runs = countArg(argc, argv, "--runs", kDefaultRuns);
    std::vector<QString> pages;
    if (const char *only = argValue(argc, argv, "--page", nullptr))
        pages = {QString::fromLatin1(only)};
    else
        pages.assign(std::begin(kPages), std::end(kPages));

    QTemporaryDir folder;
    if (const char *keep = argValue(argc, argv, "--make-db", nullptr)) {
        const QString made = makeDatabase(folder.path(), sizes.front().animals);
        const QString target = QString::fromLocal8Bit(keep);
        QFile::remove(target);
        if (made.isEmpty() || !QFile::copy(made, target)) {
            std::fprintf(stderr, "the database could not be written to %s\n", keep);
            return 1;
        }
        return 0;
    }
    std::printf("longest gap of a %d ms timer on the interface thread while a page opens, until it shows its rows\n"
                "(min / median / max of %d runs, each a process of its own; \"again\": a second page in the same "
                "process)\n",
                kTickMs, runs);
    bool allMet = true;
    for (const FarmSize &size : sizes) {
        const QString database = makeDatabase(folder.path(), size.animals);
        if (database.isEmpty()) {
            std::fprintf(stderr, "the database of %d animals could not be made\n", size.animals);
            return 1;
        }
        std::printf("\nfarm of %d animals, goal: longest gap < %.0f ms (the chute page: < %.0f ms)\n", size.animals,
                    size.goalMs, kChuteGoalMs);
        std::printf("  %-8s %-22s %-8s %-22s %-22s %-22s\n", "page", "first: longest gap", "", "again: longest gap",
                    "first: build call", "first: rows shown at");
        for (const QString &page : pages) {
            Figures first;
            Figures again;
            for (int run = 0; run < runs; ++run) {
                const std::optional<QByteArray> output = runProcess(
                    {.arguments = {QStringLiteral("--child"), QStringLiteral("--page"), page, QStringLiteral("--db"),
                                   database},
                     .limitMs = kLimitMs * 3});
                if (!output) {
                    std::fprintf(stderr, "a run of the %s page failed\n", qPrintable(page));
                    continue;
                }
                for (const QByteArray &line : output->split('\n')) {
                    char which[16] = {};
                    double largest = 0, build = 0, shown = 0;
                    if (std::sscanf(line.constData(), "opening %15s largest %lf build %lf shown %lf", which,
                                    &largest, &build, &shown)
                        != 4)
                        continue;
                    Figures &figures = std::strcmp(which, "first") == 0 ? first : again;
                    figures.largest.push_back(largest);
                    figures.build.push_back(build);
                    figures.shown.push_back(shown);
                }
            }
            const Spread largest = spreadOf(first.largest);
            const bool met = !first.largest.empty() && largest.max < goalFor(page, size);
            allMet = allMet && met;
            std::printf("  %-8s %-22s %-8s %-22s %-22s %-22s\n", qPrintable(page),
                        qPrintable(spreadText(first.largest)), met ? "met" : "NOT MET",
                        qPrintable(spreadText(again.largest)), qPrintable(spreadText(first.build)),
                        qPrintable(spreadText(first.shown)));
            std::fflush(stdout);
            if (!first.largest.empty())
                printFigure(qPrintable(page + QStringLiteral(" page opened: largest gap (median)")), largest.median,
                            "ms");
        }
    }
    std::printf("\n%s\n", allMet ? "every goal met" : "SOME GOALS NOT MET (see NOT MET above)");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchApplication app(argc, argv);
    if (hasArg(argc, argv, "--child"))
        return runChild(argc, argv);
    return runParent(argc, argv);
}
