/*
 * Checks the figures, the layout and the cards of the dashboard against a local database filled by
 * hand. Each test stores its farms and animals through the services of a new fixture, then builds
 * the page with makePage() and reads its accessors and labels. Card clicks end in callbacks that
 * append a word to a shared list, so the list shows which action ran and in what order.
 */
#include "data/auth/session_service.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "ui/dashboard_page.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::db;

class TestDashboardPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::AppFixture> m_fx;
    // One entry per action run, in click order. The test object outlives each test, so init()
    // empties the list.
    QStringList m_opened;

    // Store the rows before calling this: several tests read the figures straight from the new
    // page without showing it. The callbacks capture this object, not the page.
    std::unique_ptr<DashboardPage> makePage()
    {
        DashboardPage::Actions actions;
        actions.openHerd = [this] { m_opened << QStringLiteral("herd"); };
        actions.openMap = [this] { m_opened << QStringLiteral("map"); };
        actions.openChute = [this] { m_opened << QStringLiteral("chute"); };
        actions.addAnimal = [this] { m_opened << QStringLiteral("add"); };
        actions.openFinance = [this] { m_opened << QStringLiteral("finance"); };
        return std::make_unique<DashboardPage>(*m_fx->services, actions);
    }

    void addFarm(const QString &id, const QString &name)
    {
        m_fx->services->database()->upsertFarm(FarmsCompanion{.id = id, .name = name});
    }

    // The id doubles as the uid, which keeps animals distinct as long as their ids are. Only the
    // status decides whether an animal counts as active.
    void addAnimal(const QString &id, const QString &farm, const QString &status)
    {
        m_fx->services->database()->upsertCattle(
            CattleCompanion{.id = id, .farmId = farm, .uid = id, .status = status});
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("ana")));
        m_opened.clear();
    }

    void cleanup()
    {
        m_fx.reset();
    }

    // No farm and one farm have wordings of their own, an empty name falls back to "Fazenda", and
    // two farms are summed up as a number.
    void farmSummary_data()
    {
        QTest::addColumn<QStringList>("farmNames");
        QTest::addColumn<QString>("summary");
        QTest::newRow("none") << QStringList() << "Sem fazenda";
        QTest::newRow("one") << QStringList{"Boa Vista"} << "Boa Vista";
        QTest::newRow("one without a name") << QStringList{""} << "Fazenda";
        QTest::newRow("two") << QStringList{"Boa Vista", "Santa Maria"} << "Todas as fazendas (2)";
    }

    void farmSummary()
    {
        QFETCH(QStringList, farmNames);
        QFETCH(QString, summary);
        // Ids run F0, F1 and so on; a repeated id would update the earlier row instead of adding a
        // farm.
        for (qsizetype i = 0; i < farmNames.size(); ++i)
            addFarm(QStringLiteral("F%1").arg(i), farmNames.at(i));
        auto page = makePage();
        QCOMPARE(page->farmSummary(), summary);
        QCOMPARE(page->farmCount(), farmNames.size());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("farmCountValue"))->text(),
                 QString::number(farmNames.size()));
    }

    void activeAnimalsOfEveryFarmCount()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addFarm(QStringLiteral("F2"), QStringLiteral("Santa Maria"));
        addAnimal(QStringLiteral("a1"), QStringLiteral("F1"), QStringLiteral("active"));
        addAnimal(QStringLiteral("a2"), QStringLiteral("F2"), QStringLiteral("active"));
        addAnimal(QStringLiteral("a3"), QStringLiteral("F2"), QStringLiteral("sold"));
        addAnimal(QStringLiteral("a4"), QStringLiteral("F1"), QStringLiteral("dead"));
        // Choosing F1 must not narrow the count: a1 in F1 and a2 in F2 give 2, while the sold a3
        // and the dead a4 are left out.
        m_fx->services->activeFarmId().set(QStringLiteral("F1"));
        auto page = makePage();
        QCOMPARE(page->activeCattle(), 2);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("activeCattleValue"))->text(), QStringLiteral("2"));

        // Shown again after a change elsewhere, the page reads again.
        addAnimal(QStringLiteral("a5"), QStringLiteral("F2"), QStringLiteral("active"));
        page->show();
        QCOMPARE(page->activeCattle(), 3);
    }

    void noDatabaseShowsZero()
    {
        test::runTask(m_fx->services->sessionService().logout());
        // A folder where the database file would be: every query fails.
        QFile::remove(LocalDatabase::currentDatabaseFile());
        // mkpath() cannot create a folder while a plain file has that name, hence the removal just
        // before.
        QVERIFY(QDir().mkpath(LocalDatabase::currentDatabaseFile()));
        auto page = makePage();
        QCOMPARE(page->activeCattle(), 0);
        QCOMPARE(page->farmSummary(), QStringLiteral("Sem fazenda"));
    }

    // The limit itself still stacks the counts: 700 gives false and 701 gives true.
    void countsSideBySideAbove700_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("700") << 700 << false;
        QTest::newRow("701") << 701 << true;
    }

    void countsSideBySideAbove700()
    {
        QFETCH(int, available);
        QFETCH(bool, sideBySide);
        auto page = makePage();
        // Adds 24 pixels for each side, so the content gets exactly the width under test: 700
        // needs a page of 748.
        page->resize(available + 2 * 24, 3000); // tall enough for no scroll bar
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // Polls, because the layout may settle only after the window is exposed.
        QTRY_COMPARE(page->countsSideBySide(), sideBySide);
    }

    // Six cards are clicked but five actions run: the import card has none and asks for a snack
    // bar instead. The expected list follows the click order, not the order in which makePage()
    // sets the actions.
    void cardsRunTheirActions()
    {
        auto page = makePage();
        page->resize(900, 1200);
        page->show();
        QSignalSpy snacks(page.get(), &DashboardPage::snackBarRequested);
        for (const char *name : {"addAnimalCard", "herdCard", "chuteCard", "mapCard", "financeCard", "importCard"})
            QTest::mouseClick(page->findChild<QWidget *>(QLatin1String(name)), Qt::LeftButton);
        QCOMPARE(m_opened, (QStringList{"add", "herd", "chute", "map", "finance"}));
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.first().at(0).toString(), QStringLiteral("Importação XLSX ainda é na web — em breve no app."));
        // The signal's second argument is how long the message stays, here four seconds.
        QCOMPARE(snacks.first().at(1).value<std::chrono::milliseconds>(), std::chrono::milliseconds(4000));
    }
};

QTEST_MAIN(TestDashboardPage)
#include "tst_dashboard_page.moc"
