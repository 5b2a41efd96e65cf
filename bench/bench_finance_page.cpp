// Times the live preview of the purchase and sale page with 2,000 ticked
// animals: from one key typed into the unit-price field until every line is
// priced again and the total field shows the new sum, and the same with the
// visible page painted into an image afterwards. The plain baseline prices
// the same 2,000 lines with the pricing functions alone and adds them up,
// without any page. The preview runs on the interface thread at each key, so
// it must stay well within a frame or two (target 30 ms). Run offscreen, in
// a Release build.

#include "bench_support.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/finance/pricing.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "ui/finance_tx_lines.h"
#include "ui/finance_tx_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <cstdio>

using namespace bovira;
using namespace bovira::db;

namespace {

constexpr int kAnimals = 2000;
constexpr int kRounds = 41;
constexpr double kTargetMs = 30.0;
const QSize kPageSize(900, 1000);
constexpr int kWaitLimitMs = 30000;
const QString kFarm = QStringLiteral("farm-1");

void fill(AppDatabase &database)
{
    database.transaction([&] {
        database.upsertFarm(FarmsCompanion{.id = kFarm, .name = QStringLiteral("Fazenda"),
                                           .myRole = QStringLiteral("owner")});
        for (int a = 0; a < kAnimals; ++a)
            database.upsertCattle(CattleCompanion{.id = QStringLiteral("cattle-%1").arg(a), .farmId = kFarm,
                                                  .uid = QStringLiteral("UID%1").arg(a, 5, 10, QLatin1Char('0')),
                                                  .status = QStringLiteral("active"),
                                                  .currentWeightKg = 280.0 + (a % 170) * 1.5});
    });
}

// The plain baseline: the 2,000 lines priced and added up.
double pricePlain(const QList<finance::TxLineInput> &lines, double price, double &sum)
{
    QElapsedTimer clock;
    clock.start();
    QList<finance::LinePricing> pricings;
    pricings.reserve(lines.size());
    for (const finance::TxLineInput &line : lines)
        pricings.append(finance::buildLinePricing(line.customAmount, finance::unit::kArroba, price, line.weightKg, 52.0));
    sum = finance::sumEffective(pricings);
    return msSince(clock);
}

} // namespace

int main(int argc, char *argv[])
{
    BenchApplication app(argc, argv);
    test::AppFixture fixture;
    fixture.storeSession(QStringLiteral("access"), QStringLiteral("bench"));
    const std::shared_ptr<AppDatabase> database = test::runTask(LocalDatabase::openForUser(QStringLiteral("bench")));
    fill(*database);

    auto *page = new FinanceTxPage(*fixture.services, false, kFarm);
    page->setAttribute(Qt::WA_DontShowOnScreen);
    page->resize(kPageSize);
    {
        QEventLoop loop;
        QObject::connect(page, &FinanceTxPage::booted, &loop, &QEventLoop::quit);
        page->show();
        loop.exec();
    }
    // The herd is read and made into lines over the next turns of the event
    // loop; the page says when they are all in.
    bool linesIn = false;
    QObject::connect(page, &FinanceTxPage::linesLoaded, page, [&linesIn] { linesIn = true; });
    page->loadManual();
    spinUntil([&linesIn] { return linesIn; }, kWaitLimitMs);
    if (page->lines().size() != kAnimals) {
        std::fprintf(stderr, "the page holds %lld lines, not %d\n", qint64(page->lines().size()), kAnimals);
        return 1;
    }
    auto *unit = page->findChild<QComboBox *>(QStringLiteral("unitChoice"));
    unit->setCurrentIndex(unit->findData(QStringLiteral("arroba")));
    Q_EMIT unit->activated(unit->currentIndex());
    auto *yield = page->findChild<QLineEdit *>(QStringLiteral("yield"));
    yield->selectAll();
    QTest::keyClicks(yield, QStringLiteral("52"));
    auto *price = page->findChild<QLineEdit *>(QStringLiteral("unitPrice"));
    auto *total = page->findChild<QLineEdit *>(QStringLiteral("total"));
    QTest::keyClicks(price, QStringLiteral("30"));
    QCoreApplication::processEvents();

    QImage image(kPageSize, QImage::Format_ARGB32_Premultiplied);
    const QList<finance::TxLineInput> lines = page->lines();
    Timings preview;
    Timings painted;
    Timings plain;
    double plainSum = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        // 30 -> 301 -> 30: one key each, the price changing each time.
        const bool add = round % 2 == 0;
        const QString before = total->text();
        QElapsedTimer clock;
        clock.start();
        if (add)
            QTest::keyClick(price, Qt::Key_1);
        else
            QTest::keyClick(price, Qt::Key_Backspace);
        preview.ms.push_back(msSince(clock));
        page->QWidget::render(&image);
        painted.ms.push_back(msSince(clock));
        if (total->text() == before) {
            std::fprintf(stderr, "the total did not follow the price\n");
            return 1;
        }
        const double unitPrice = add ? 301.0 : 30.0;
        plain.ms.push_back(pricePlain(lines, unitPrice, plainSum));
        if (finance::parseMoney(total->text()) != std::optional<double>(plainSum)) {
            std::fprintf(stderr, "the page shows %s, the plain sum is %.2f\n", qPrintable(total->text()), plainSum);
            return 1;
        }
        QCoreApplication::processEvents();
    }
    delete page;

    const double previewMedian = preview.median();
    const double paintedMedian = painted.median();
    const double plainMedian = plain.median();
    std::printf("purchase page live preview: %d ticked animals, priced by arroba (%d rounds)\n", kAnimals, kRounds);
    printTimings("one price key: lines and total", 40, preview, kTargetMs);
    printTimings("the same, then the page painted", 40, painted, kTargetMs);
    printTimings("baseline: pricing functions alone", 40, plain);
    std::printf("  ratio preview / baseline: %.1f\n", previewMedian / plainMedian);
    return previewMedian < kTargetMs && paintedMedian < kTargetMs ? 0 : 1;
}
