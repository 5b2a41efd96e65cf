// Times the chute work page from Enter in the weight box, with an animal
// found and weighed, until the page is ready for the next animal: the record
// written (sent and kept locally, or queued), the session's 2,000 records read
// again into the table, the fields cleared and the keyboard back in the
// identification field. Twice: with the server taking the record and sending
// the session's records, and with no server (the record queued, the records
// read from the local database). The baseline is the same work of the chute
// repository alone (record, then list the records), without the page. The
// operator waits on this between two animals, so it must stay well within a
// few frames (target 50 ms). Run offscreen, in a Release build.

#include "bench_support.h"
#include "data/brete/brete_repository.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "ui/brete_work_page.h"
#include "ui/widgets/scan_catcher.h"
#include "ui/widgets/snack_bar.h"
#include "util/clock.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

using namespace bovira;
using namespace bovira::db;

namespace {

constexpr int kRecords = 2000;
constexpr int kRounds = 21;
constexpr double kTargetMs = 50.0;
const QString kFarm = QStringLiteral("farm-1");
const QString kSession = QStringLiteral("s1");

QString uidOf(int i)
{
    return QStringLiteral("BR%1").arg(i, 6, 10, QLatin1Char('0'));
}

// The farm's animals and the session with one record of each.
void fill(AppDatabase &database)
{
    const QDateTime now = Clock::current().nowUtc();
    database.transaction([&] {
        database.upsertFarm(FarmsCompanion{.id = kFarm, .name = QStringLiteral("Fazenda"),
                                           .state = QStringLiteral("GO"), .myRole = QStringLiteral("owner")});
        database.upsertChuteSession(ChuteSessionsLocalCompanion{.id = kSession, .farmId = kFarm,
                                                                .name = QStringLiteral("Pesagem"),
                                                                .status = QStringLiteral("active"),
                                                                .startedAt = now.addSecs(-7200)});
        for (int i = 0; i < kRecords + kRounds + 1; ++i) {
            const QString id = QStringLiteral("c%1").arg(i);
            database.upsertCattle(CattleCompanion{.id = id, .farmId = kFarm, .uid = uidOf(i),
                                                  .electronicTag = QStringLiteral("9820%1").arg(i, 8, 10, QLatin1Char('0')),
                                                  .visualTagLeft = QString::number(1000 + i), .sex = QStringLiteral("M"),
                                                  .category = QStringLiteral("garrote"),
                                                  .breed = QStringLiteral("nelore"), .currentWeightKg = 300.0 + i % 90});
            if (i < kRecords)
                database.upsertChuteRecord(ChuteRecordsLocalCompanion{.id = QStringLiteral("r%1").arg(i),
                                                                      .sessionId = kSession, .cattleId = id,
                                                                      .sequence = i + 1, .weightKg = 300.0 + i % 90,
                                                                      .recordedAt = now.addSecs(-i)});
        }
    });
}

// The session's records as the server lists them.
QByteArray serverRecords()
{
    QByteArray body = "[";
    for (int i = 0; i < kRecords; ++i) {
        if (i > 0)
            body += ',';
        body += QStringLiteral("{\"id\":\"r%1\",\"session\":\"s1\",\"sequence\":%2,\"cattle\":{\"id\":\"c%1\","
                               "\"uid\":\"%3\",\"sex\":\"M\"},\"weight_kg\":\"%4.00\",\"sex\":\"M\","
                               "\"recorded_at\":\"2024-06-30T10:00:00Z\",\"vaccines\":[]}")
                    .arg(i)
                    .arg(kRecords - i)
                    .arg(uidOf(i))
                    .arg(300 + i % 90)
                    .toUtf8();
    }
    body += ']';
    return body;
}

void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Waits for one emission of `signal` of `object`.
template <typename Object, typename Signal>
void waitFor(Object *object, Signal signal)
{
    QEventLoop loop;
    QObject::connect(object, signal, &loop, &QEventLoop::quit);
    loop.exec();
}

// Puts animal `i` on the page, found and weighed, ready for Enter.
void prepare(BreteWorkPage *page, int i)
{
    page->state().setFieldText(brete::ChuteField::Uid, uidOf(i));
    QEventLoop loop;
    QObject::connect(&page->state(), &brete::ChuteWorkState::lookupFinished, &loop, &QEventLoop::quit);
    page->state().lookup(QStringLiteral("all"));
    if (page->state().lookupStatus() != QStringLiteral("Encontrado: ") + uidOf(i))
        loop.exec();
    if (!page->state().localCattle())
        fail("the animal was not found");
    page->state().fillWeight(QString(), false);
    page->findChild<QLineEdit *>(QStringLiteral("weightField"))->setFocus();
    QTest::keyClicks(page->findChild<QLineEdit *>(QStringLiteral("weightField")), QStringLiteral("412,5"));
}

// One Enter, until the page is ready for the next animal.
double recordOne(BreteWorkPage *page, int expectedRows)
{
    QElapsedTimer clock;
    QEventLoop loop;
    QObject::connect(page, &BreteWorkPage::recordFinished, &loop, &QEventLoop::quit);
    clock.start();
    QTest::keyClick(page->findChild<QLineEdit *>(QStringLiteral("weightField")), Qt::Key_Return);
    if (page->state().isSaving())
        loop.exec();
    const double elapsed = msSince(clock);
    const auto *table = page->findChild<QTableView *>(QStringLiteral("recordsTable"));
    if (!page->findChild<QLineEdit *>(QStringLiteral("weightField"))->text().isEmpty() || page->state().lookupStatus().value_or(QString()).startsWith(QLatin1String("Encontrado")))
        fail("the page was not cleared");
    if (QApplication::focusWidget() != page->identificationField())
        fail("the identification field does not have the keyboard");
    if (table->model()->rowCount() != expectedRows)
        fail("the table does not show the session's records");
    return elapsed;
}

// The chute repository alone: the same record and the same listing.
double repositoryOnly(ServiceContainer &services, int i)
{
    QElapsedTimer clock;
    clock.start();
    const std::shared_ptr<brete::BreteRepository> repository = services.breteRepository();
    brete::ChuteRecordInput input;
    input.sessionId = kSession;
    input.farmId = kFarm;
    input.animal = services.database()->getCattle(QStringLiteral("c%1").arg(i));
    input.weightKg = 412.5;
    input.uid = uidOf(i);
    input.electronicTag = input.uid;
    input.sex = QStringLiteral("M");
    input.notes = QStringLiteral("Brete app");
    test::runTask(repository->recordWeight(input));
    const QList<Json> records = test::runTask(repository->listSessionRecords(kSession));
    const double elapsed = msSince(clock);
    if (records.size() < kRecords)
        fail("the repository lists too few records");
    return elapsed;
}

struct Result
{
    double page = 0;
    double pageMax = 0;
    double baseline = 0;
};

Result run(bool online)
{
    test::AppFixture fixture;
    fixture.storeSession(QStringLiteral("access"), QStringLiteral("bench"));
    const std::shared_ptr<AppDatabase> database = test::runTask(LocalDatabase::openForUser(QStringLiteral("bench")));
    fill(*database);
    if (online) {
        const QByteArray records = serverRecords();
        fixture.server.setHandler("GET", QStringLiteral("/chute-sessions/s1/records/"), [records](const auto &) {
            test::ScriptedAnswer answer;
            answer.body = records;
            return answer;
        });
        int next = 0;
        fixture.server.setHandler("POST", QStringLiteral("/chute-sessions/s1/records/"), [&next](const auto &) {
            test::ScriptedAnswer answer;
            answer.status = 201;
            answer.body = QStringLiteral("{\"id\":\"srv-%1\"}").arg(next++).toUtf8();
            return answer;
        });
    } else {
        fixture.server.close();
    }

    QWidget host;
    auto *snack = new SnackBar(&host);
    snack->setTick(std::chrono::milliseconds(1));
    auto *page = new BreteWorkPage(*fixture.services, kFarm, kSession, QStringLiteral("Pesagem"), false);
    // The weight is typed at a person's pace, not as a tag reader types.
    page->scanCatcher().setClock([at = std::chrono::milliseconds(0)](const QKeyEvent &) mutable {
        return at += std::chrono::milliseconds(150);
    });
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    host.resize(1280, 900);
    host.show();
    host.activateWindow();
    if (!QTest::qWaitForWindowActive(&host))
        fail("no active window");
    waitFor(&page->state(), &brete::ChuteWorkState::sessionRecordsLoaded);
    if (page->state().sessionRecords().size() != kRecords)
        fail("the session's records did not load");

    Timings pageTimes;
    Timings baseline;
    int rows = kRecords;
    for (int round = -1; round < kRounds; ++round) { // round -1 warms up
        const int animal = kRecords + round + 1;
        prepare(page, animal);
        // Offline, each record adds a local record to the list.
        rows += online ? 0 : 1;
        const double ms = recordOne(page, rows);
        if (round >= 0)
            pageTimes.ms.push_back(ms);
    }
    for (int round = 0; round < kRounds; ++round)
        baseline.ms.push_back(repositoryOnly(*fixture.services, round));
    Result result{pageTimes.median(), pageTimes.max(), baseline.median()};
    delete page;
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchApplication app(argc, argv);
    const Result online = run(true);
    const Result offline = run(false);
    std::printf("chute work page: Enter on a recorded animal until ready for the next, %d records in the session "
                "(%d rounds)\n",
                kRecords, kRounds);
    bool within = true;
    for (const auto &[name, result] : {std::pair{"server takes it", online}, std::pair{"no server (queued)", offline}}) {
        within = within && result.page < kTargetMs;
        std::printf("  %-20s page %7.2f ms median, %7.2f ms max  (target < %.0f ms)%s\n", name, result.page,
                    result.pageMax, kTargetMs, result.page < kTargetMs ? "" : "  OVER");
        std::printf("  %-20s baseline: repository alone %7.2f ms median; ratio %.2f\n", "", result.baseline,
                    result.page / result.baseline);
    }
    return within ? 0 : 1;
}
