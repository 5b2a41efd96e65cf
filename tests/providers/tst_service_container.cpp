/*
 * Checks the services that a ServiceContainer hands out, against a scripted HTTP server, an
 * in-memory secure store and a temporary data directory. Most tests take a service for one user,
 * switch to another and check that the container then gives a new service over the new database.
 * The open database belongs to the process, through LocalDatabase, and not to the container, so
 * each switch has to open the database and raise the container's generation number. The remaining
 * tests cover tasks still running at sign-out or shutdown, values kept until invalidated, and
 * refused tokens.
 */
#include "data/auth/session_service.h"
#include "data/brete/medication_catalogue.h"
#include "data/auth/token_store.h"
#include "data/brete/brete_repository.h"
#include "data/cattle/cattle_repository.h"
#include "data/db/database_error.h"
#include "data/db/local_database.h"
#include "data/farms/farm_repository.h"
#include "data/movement/movement_repository.h"
#include "data/reports/reports_repository.h"
#include "data/finance/cost_estimate_service.h"
#include "data/finance/finance_repository.h"
#include "data/feed/cocho_repository.h"
#include "data/finance/expense_repository.h"
#include "data/gmd/gmd_service.h"
#include "data/map/map_repository.h"
#include "data/map/tile_cache.h"
#include "data/sync/sync_repository.h"
#include "providers/service_container.h"
#include "support/fake_server.h"
#include "support/memory_secure_store.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/temp_data_root.h"

#include <QDir>
#include <QTest>

#include <memory>

using namespace bovira;

namespace {

// A running task whose result is not needed, only its end or failure.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    // Gives tasks of different result types the one type QCoro::Task<>, so a test can hold either
    // in the same variable. The task is taken by value and so lives in this coroutine's frame
    // until it ends. An exception in it passes through the co_await to whoever waits for the outer
    // task.
    co_await std::move(task);
}

} // namespace

class TestServiceContainer : public QObject
{
    Q_OBJECT

private:
    // Holds the directory of prefs.ini and of the tile cache, so it has to outlive the container.
    std::unique_ptr<test::TempDataRoot> m_root;
    std::unique_ptr<test::RecordingSleeper> m_sleeper;
    std::unique_ptr<test::FakeServer> m_server;
    // Shared with the container, so a test can put tokens in and read the recorded calls from
    // outside. cleanup leaves it alone; the next init replaces it with an empty store.
    std::shared_ptr<test::MemorySecureStore> m_secure;
    std::unique_ptr<ServiceContainer> m_container;

private Q_SLOTS:
    // Qt Test calls this before each test and each data row, so none of them sees the tokens,
    // settings or answers of another.
    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        m_sleeper = std::make_unique<test::RecordingSleeper>();
        m_server = std::make_unique<test::FakeServer>();
        // Comes before baseUrl is read for the configuration. If the server cannot listen, QVERIFY
        // leaves init here and no container is made.
        QVERIFY(m_server->listen());
        m_secure = std::make_shared<test::MemorySecureStore>();
        api::ApiConfig config;
        config.baseUrl = m_server->baseUrl();
        ContainerSetup setup;
        setup.secureStore = m_secure;
        // An INI file in the temporary directory keeps the tests off the platform's own settings,
        // such as the registry on Windows. Otherwise the defaults checked below could depend on
        // the machine.
        setup.settings = std::make_shared<QSettings>(QDir(m_root->documents()).filePath("prefs.ini"), QSettings::IniFormat);
        setup.apiConfig = config;
        setup.tileCacheDirectory = QDir(m_root->documents()).filePath(QStringLiteral("tiles"));
        m_container = std::make_unique<ServiceContainer>(setup);
    }

    void cleanup()
    {
        // The order matters. The container goes first, while the database and the server its
        // services use still exist. The database is then closed explicitly, because it is shared
        // by the process and would stay open into the next test. The data root goes last, after
        // everything that may use files below it.
        m_container.reset();
        test::runTask(db::LocalDatabase::disposeInstance());
        m_server.reset();
        m_sleeper.reset();
        m_root.reset();
    }

    void defaultsAndLazyServices()
    {
        QCOMPARE(m_container->databaseGeneration().value(), 0);
        QCOMPARE(m_container->themePreference().value(), QStringLiteral("system"));
        QCOMPARE(m_container->localePreference().value(), QStringLiteral("pt-BR"));
        QCOMPARE(m_container->visualTagEar().value(), QStringLiteral("left"));
        QCOMPARE(m_container->activeFarmId().value(), std::nullopt);
        QCOMPARE(m_container->mapImmersive().value(), false);
        // Building the container and reading the preferences must neither create the API client
        // nor touch the secure store. The client appears with the first service that needs it,
        // here the auth repository, so these two checks have to stand before that call.
        QVERIFY(!m_container->hasApiClient());
        QVERIFY(m_secure->calls.isEmpty());
        m_container->authRepository();
        QVERIFY(m_container->hasApiClient());
    }

    void aSecondUserGetsItsOwnDatabase()
    {
        // Both users sign in through the same route. The request body carries the user name, so
        // finding "bia" in it picks the second pair of tokens; every other body gets the first.
        m_server->setHandler("POST", "/auth/token/", [](const test::RecordedRequest &request) {
            test::ScriptedAnswer answer;
            answer.body = request.body.contains("bia") ? R"({"access":"B","refresh":"B"})" : R"({"access":"A","refresh":"A"})";
            return answer;
        });
        // Sends the posted farm back with 201, so the creation counts as accepted and the farm
        // keeps the name the test gave it.
        m_server->setHandler("POST", "/farms/", [](const test::RecordedRequest &request) {
            test::ScriptedAnswer answer;
            answer.status = 201;
            answer.body = request.body;
            return answer;
        });

        // Asked for before the first sign-in and kept to the end, so this one object has to follow
        // every change of database in the test.
        auto *count = m_container->pendingSyncCount(std::nullopt, this);
        QList<qint64> counts;
        connect(count, &ServiceContainer::PendingCount::countChanged, this, [&](qint64 n) { counts << n; });

        test::runTask(m_container->sessionService().login("pw", "ana"));
        // Each sign-in and each sign-out raises the generation by one: 1 after this login, 2 after
        // the logout and 3 after bia's login, the value checked further down.
        QCOMPARE(m_container->databaseGeneration().value(), 1);
        const std::shared_ptr<FarmRepository> first = m_container->farmRepository();
        m_container->syncRepository(); // made over the first user's database
        test::runTask(first->createFarm(QString(), QStringLiteral("Da Ana"), QStringLiteral("MT")));
        // The server accepted the farm, so nothing of it is left to send. This entry is the one
        // pending item and makes the count 1.
        m_container->database()->enqueue(QDateTime::currentDateTimeUtc(), "cattle", "c1", QStringLiteral("f"), "create", Json::object());
        // Lets the change in the queue reach the count object before its latest value is read.
        QCoreApplication::processEvents();
        QCOMPARE(count->latest(), std::optional<qint64>(1));

        test::runTask(m_container->sessionService().logout());
        test::runTask(m_container->sessionService().login("pw", "bia"));
        QCOMPARE(m_container->databaseGeneration().value(), 3);
        test::runTask(m_container->farmRepository()->createFarm(QString(), QStringLiteral("Da Bia"), QStringLiteral("GO")));

        QCOMPARE(db::LocalDatabase::currentUserKey(), QStringLiteral("bia"));
        const QList<db::FarmRow> biaFarms = m_container->database()->listFarms();
        // Exactly one farm: "Da Ana" was written to the first user's database and would make this
        // 2 if the databases were mixed up.
        QCOMPARE(biaFarms.size(), 1);
        QCOMPARE(biaFarms.first().name, QStringLiteral("Da Bia"));
        QCOMPARE(count->latest(), std::optional<qint64>(0)); // the count follows the new database
        // The latest value has already gone to 0, so the recorded list is what shows that the
        // signal also reported ana's 1.
        QVERIFY(counts.contains(1));
    }

    // Each database generation has its own movement repository, over its
    // own database; within one generation it is the same.
    void movementRepositoryFollowsTheDatabase()
    {
        m_server->onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"A"})");
        test::runTask(m_container->sessionService().login("pw", "ana"));
        const std::shared_ptr<MovementRepository> first = m_container->movementRepository();
        QCOMPARE(m_container->movementRepository(), first);

        test::runTask(m_container->sessionService().logout());
        test::runTask(m_container->sessionService().login("pw", "bia"));
        const std::shared_ptr<MovementRepository> second = m_container->movementRepository();
        // `first` is still held, so its address cannot be used again and unequal pointers do prove
        // a new object. The other tests of this kind keep the old pointer for the same reason.
        QVERIFY(second != first);

        const std::shared_ptr<db::AppDatabase> database = m_container->database();
        // The animal is written to bia's database alone. One id is given and 1 comes back, and its
        // paddock changes there, so `second` must be working on that database.
        database->upsertCattle(db::CattleCompanion{.id = QStringLiteral("c1"), .farmId = QStringLiteral("F"),
                                                   .uid = QStringLiteral("1")});
        db::PaddockRow paddock;
        paddock.id = QStringLiteral("P");
        paddock.farmId = QStringLiteral("F");
        QCOMPARE(test::runTask(second->moveCattleToPaddock({QStringLiteral("c1")}, QStringLiteral("F"), paddock)), 1);
        QCOMPARE(database->getCattle(QStringLiteral("c1"))->currentPaddockId, std::optional<QString>("P"));
    }

    void cattleRepositoryFollowsTheDatabase()
    {
        m_server->onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"A"})");
        test::runTask(m_container->sessionService().login("pw", "ana"));
        const std::shared_ptr<cattle::CattleRepository> first = m_container->cattleRepository();
        QCOMPARE(m_container->cattleRepository(), first);
        // The same value serves for both users and for the last, failing call, so only the
        // database behind the repository differs.
        cattle::NewCattle animal;
        animal.farmId = QStringLiteral("F1");
        animal.status = QStringLiteral("active");
        test::runTask(first->createLocal(animal));

        test::runTask(m_container->sessionService().logout());
        test::runTask(m_container->sessionService().login("pw", "bia"));
        const std::shared_ptr<cattle::CattleRepository> second = m_container->cattleRepository();
        QVERIFY(second != first);
        const db::CattleRow row = test::runTask(second->createLocal(animal));
        // The list must equal the one row just returned. Ana's animal has the same farm id, F1,
        // and would show up here as a second row if both users shared a database.
        QCOMPARE(m_container->database()->listActiveCattle(QStringLiteral("F1")), QList<db::CattleRow>{row});
        // The first one still stands on the closed database of the first user.
        QVERIFY(!test::failureOf<db::DatabaseException>(first->createLocal(animal)).isEmpty());
    }

    // The gain service is made again over each new database.
    void gainServiceFollowsTheDatabase()
    {
        m_server->setHandler("POST", "/auth/token/", [](const test::RecordedRequest &request) {
            test::ScriptedAnswer answer;
            answer.body = request.body.contains("bia") ? R"({"access":"B","refresh":"B"})" : R"({"access":"A","refresh":"A"})";
            return answer;
        });
        test::runTask(m_container->sessionService().login("pw", "ana"));
        m_container->database()->upsertFarm(db::FarmsCompanion{.id = QStringLiteral("F1"), .name = QStringLiteral("Da Ana")});
        m_container->database()->upsertCattle(
            db::CattleCompanion{.id = QStringLiteral("C1"), .farmId = QStringLiteral("F1"), .uid = QStringLiteral("C1")});
        // Copied out as a value, so the same animal can be asked about after ana's database is
        // closed. It gives a result over her database, which holds farm F1, and none over bia's.
        const db::CattleRow animal = *m_container->database()->getCattle(QStringLiteral("C1"));
        const std::shared_ptr<gmd::GmdService> first = m_container->gmdService();
        QCOMPARE(m_container->gmdService(), first);
        QVERIFY(test::runTask(first->forCattle(animal)).has_value());

        test::runTask(m_container->sessionService().logout());
        test::runTask(m_container->sessionService().login("pw", "bia"));
        const std::shared_ptr<gmd::GmdService> second = m_container->gmdService();
        QVERIFY(second != first);
        QCOMPARE(test::runTask(second->forCattle(animal)), std::nullopt); // the farm is not in this database
    }

    void tasksOutliveTheSignOut_data()
    {
        QTest::addColumn<QByteArray>("method"); // of the "/farms/" request the task waits for
        QTest::addColumn<bool>("nextUser");
        // The method picks the work as well as its request: GET stands for a sync, which lists the
        // farms, and POST for the creation of a farm. Each is tried with nobody signed in
        // afterwards and with a second user signed in.
        QTest::newRow("sync, signed out") << QByteArray("GET") << false;
        QTest::newRow("sync, another user signed in") << QByteArray("GET") << true;
        QTest::newRow("farm creation, signed out") << QByteArray("POST") << false;
        QTest::newRow("farm creation, another user signed in") << QByteArray("POST") << true;
    }

    void tasksOutliveTheSignOut()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, nextUser);
        m_server->onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"A"})");
        // The answer arrives after the sign-out.
        test::ScriptedAnswer late;
        // The answer has to be a good one for its request, a list with 200 for GET and a single
        // farm with 201 for POST. Then the failure expected below comes from the closed database
        // and not from the answer.
        late.status = method == "GET" ? 200 : 201;
        late.body = method == "GET" ? R"([{"id":"F1","name":"Boa Vista"}])" : R"({"id":"F1","name":"Boa Vista"})";
        late.held = true; // answered after the sign-out
        m_server->on(method, "/farms/", late);

        test::runTask(m_container->sessionService().login("pw", "ana"));
        // A QCoro task starts running as soon as it is called, so the request goes out although
        // nobody awaits `running` yet. Both branches pass through discard because the two sides of
        // ?: need one type.
        QCoro::Task<> running = method == "GET"
            ? discard(m_container->syncRepository()->syncAll(false))
            : discard(m_container->farmRepository()->createFarm(QString(), QStringLiteral("Boa Vista"),
                                                                QStringLiteral("MT")));
        // Runs the event loop until the server has the request. Without this wait the sign-out
        // could come before the request is sent, and the task would not be caught halfway.
        QTRY_COMPARE(m_server->count(method, "/farms/"), 1);
        test::runTask(m_container->sessionService().logout());
        if (nextUser)
            test::runTask(m_container->sessionService().login("pw", "bia"));
        QVERIFY(!running.isReady()); // the answer is still on its way
        m_server->releaseHeld();

        // The task ends on its own closed database: it fails and writes nowhere.
        const QString failure = test::failureOf<db::DatabaseException>(std::move(running));
        QVERIFY2(!failure.isEmpty(), "the task should fail on the closed database");
        // No pull request shows that the sync stopped after the list of farms and did not go on to
        // fetch their data.
        QCOMPARE(m_server->count("GET", "/sync/pull/"), 0);
        if (nextUser)
            QVERIFY(m_container->database()->listFarms().isEmpty());
        // Opens ana's database again, without a sign-in, to show that the late farm was not
        // written there either. In the rows with a next user, the check above has already ruled
        // out bia's database.
        test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        QVERIFY(db::LocalDatabase::instance()->listFarms().isEmpty());
    }

    // The container goes (the application quits) while one sync waits for
    // the server and another waits for its turn: the first ends at once, as
    // cancelled; the second, let in afterwards, meets the closed client and
    // sends nothing. Neither touches a service that is gone.
    void tasksEndWhenTheContainerGoes()
    {
        m_server->onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"A"})");
        test::ScriptedAnswer never;
        never.body = "[]";
        // A minute is far longer than the five seconds that the QTRY macros wait by default, so
        // the server's answer cannot be what ends either sync. Only the end of the container can.
        never.delayMs = 60000;
        m_server->on("GET", "/farms/", never);
        test::runTask(m_container->sessionService().login("pw", "ana"));
        // Keeps the database within reach after the container is gone; the last check reads it.
        const std::shared_ptr<db::AppDatabase> database = m_container->database();
        // The server's list of farms does not arrive, so this local farm is the one whose name
        // stands in the errors below.
        database->upsertFarm(db::FarmsCompanion{.id = QStringLiteral("F1"), .name = QStringLiteral("Boa Vista")});

        QCoro::Task<sync::AllFarmsSyncResult> first = m_container->syncRepository()->syncAll(false);
        QCoro::Task<sync::AllFarmsSyncResult> second = m_container->syncRepository()->syncAll(false);
        QTRY_COMPARE(m_server->count("GET", "/farms/"), 1);
        QVERIFY(!first.isReady());

        m_container.reset();
        // Checked with QVERIFY and not QTRY_VERIFY, because the first sync has to finish while the
        // container is being destroyed, with no turn of the event loop after it. The second may
        // need such turns and is waited for further down.
        QVERIFY(first.isReady());
        const QString cancelled = QStringLiteral("A requisição foi cancelada.");
        // The cancellation comes back as an entry in `errors` and not as an exception, so runTask
        // still gives a result. The entry is the farm's name, a colon and the message: "Boa Vista:
        // A requisição foi cancelada."
        QCOMPARE(test::runTask(std::move(first)).errors, QStringList{QStringLiteral("Boa Vista: ") + cancelled});

        QTRY_VERIFY(second.isReady());
        QCOMPARE(test::runTask(std::move(second)).errors, QStringList{QStringLiteral("Boa Vista: ") + cancelled});
        QCOMPARE(m_server->requests().size(), 2); // the sign-in and the first list of farms
        QCOMPARE(database->listFarms().size(), 1);
    }

    // The reports repository is kept while the database stays and made anew
    // over the next user's database.
    void reportsRepositoryFollowsTheDatabaseGeneration()
    {
        m_server->onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"A"})");
        test::runTask(m_container->sessionService().login("pw", "ana"));
        const std::shared_ptr<reports::ReportsRepository> first = m_container->reportsRepository();
        QCOMPARE(m_container->reportsRepository(), first);
        m_container->database()->upsertFarm(db::FarmsCompanion{.id = QStringLiteral("F1"), .name = QStringLiteral("Boa Vista")});
        // The saved row is kept for its id. Asking bia's repository for that id must give nothing,
        // which shows the report stayed in ana's database.
        const db::SavedReportRow saved = test::runTask(first->saveOeda(
            QStringLiteral("ana"), QStringLiteral("F1"), QString(), Json::object(), QDateTime::currentDateTime()));

        test::runTask(m_container->sessionService().logout());
        test::runTask(m_container->sessionService().login("pw", "bia"));
        const std::shared_ptr<reports::ReportsRepository> second = m_container->reportsRepository();
        QVERIFY(second != first);
        QCOMPARE(second->get(saved.id), std::nullopt);
    }

    // The finance services are made once per database: the next user's
    // database gets new ones, which read that database.
    void financeServicesFollowTheDatabase()
    {
        m_server->onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"A"})");
        test::runTask(m_container->sessionService().login("pw", "ana"));
        const std::shared_ptr<finance::FinanceRepository> transactions =
            m_container->financeRepository();
        const std::shared_ptr<finance::CostEstimateService> costs = m_container->costEstimateService();
        QCOMPARE(m_container->financeRepository(), transactions);
        QCOMPARE(m_container->costEstimateService(), costs);
        m_container->database()->upsertFarm(db::FarmsCompanion{.id = QStringLiteral("F1"), .name = QStringLiteral("Da Ana"),
                                                               .myRole = QStringLiteral("owner")});
        // The expense hangs on animal C1, which itself is not stored: a row with only its id and
        // farm is enough to ask for the cost. The total is 10.0 here and must be 0.0 for the same
        // animal in bia's database.
        m_container->database()->upsertFarmExpense(db::FarmExpensesCompanion{
            .id = QStringLiteral("E1"), .farmId = QStringLiteral("F1"), .category = QStringLiteral("health"),
            .amount = 10.0, .expenseDate = QStringLiteral("2024-01-01"), .cattleId = QStringLiteral("C1")});
        db::CattleRow animal;
        animal.id = QStringLiteral("C1");
        animal.farmId = QStringLiteral("F1");
        QCOMPARE(test::runTask(transactions->financeFarms()).size(), 1);
        QCOMPARE(test::runTask(costs->costForCattle(animal)).expensesTotal, 10.0);

        test::runTask(m_container->sessionService().logout());
        test::runTask(m_container->sessionService().login("pw", "bia"));
        QVERIFY(m_container->financeRepository() != transactions);
        QVERIFY(m_container->costEstimateService() != costs);
        QVERIFY(test::runTask(m_container->financeRepository()->financeFarms()).isEmpty());
        // A database without expenses gives a total of zero, not a failure.
        QCOMPARE(test::runTask(m_container->costEstimateService()->costForCattle(animal)).expensesTotal, 0.0);
    }

    // The expense and feed repositories are kept within a database
    // generation and made again, over the new database, with the next one.
    void financeAndFeedFollowTheDatabase()
    {
        const std::shared_ptr<finance::ExpenseRepository> expenses = m_container->expenseRepository();
        const std::shared_ptr<feed::CochoRepository> cocho = m_container->cochoRepository();
        QCOMPARE(m_container->expenseRepository(), expenses);
        QCOMPARE(m_container->cochoRepository(), cocho);
        const std::shared_ptr<db::AppDatabase> first = m_container->database();

        // Does by hand what a sign-in does in the other tests: opens the user's database, then
        // raises the generation that tells the container its services are out of date. The
        // database is opened first, so that whatever is made for the new generation stands on the
        // new one.
        test::runTask(db::LocalDatabase::openForUser(QStringLiteral("carla")));
        m_container->databaseGeneration().set(m_container->databaseGeneration().value() + 1);
        QVERIFY(m_container->expenseRepository() != expenses);
        QVERIFY(m_container->cochoRepository() != cocho);

        // A write through the new repositories lands in the new database.
        const std::shared_ptr<db::AppDatabase> second = m_container->database();
        QVERIFY(second != first);
        second->upsertFarm(db::FarmsCompanion{.id = QStringLiteral("F1"), .name = QStringLiteral("Boa Vista"),
                                              .myRole = QStringLiteral("owner")});
        test::runTask(m_container->cochoRepository()->saveProduct(
            feed::NewFeedProduct{.farmId = QStringLiteral("F1"), .name = QStringLiteral("Sal")}));
        test::runTask(m_container->expenseRepository()->saveExpense(
            finance::NewExpense{.farmId = QStringLiteral("F1"), .category = QStringLiteral("feed"), .amount = 1.0,
                                .expenseDate = QDate(2024, 3, 1), .scope = QStringLiteral("farm")}));
        // No route is set for either write, so both stay queued: one product and one expense make
        // 2.
        QCOMPARE(second->pendingQueue().size(), 2);
    }

    // The medication catalogue is kept within a database generation and made
    // again, over the new database, with the next one.
    void medicationCatalogueFollowsTheDatabase()
    {
        const std::shared_ptr<brete::MedicationCatalogue> catalogue = m_container->medicationCatalogue();
        QCOMPARE(m_container->medicationCatalogue(), catalogue);
        const std::shared_ptr<db::AppDatabase> first = m_container->database();

        test::runTask(db::LocalDatabase::openForUser(QStringLiteral("dora")));
        m_container->databaseGeneration().set(m_container->databaseGeneration().value() + 1);
        QVERIFY(m_container->medicationCatalogue() != catalogue);

        // A delete through the new catalogue lands in the new database (the
        // server has no such route, so it stays queued there).
        const std::shared_ptr<db::AppDatabase> second = m_container->database();
        QVERIFY(second != first);
        // Stored straight in the database, which puts nothing in the queue. The single entry
        // counted at the end is therefore the delete.
        second->upsertFarmVaccine(db::FarmVaccinesCompanion{.id = QStringLiteral("v1"), .farmId = QStringLiteral("F1"),
                                                            .name = QStringLiteral("Aftosa")});
        test::runTask(m_container->medicationCatalogue()->deleteVaccine(QStringLiteral("F1"), QStringLiteral("v1")));
        // The vaccine is gone locally at once, although the server has not taken the delete yet.
        QCOMPARE(second->getFarmVaccine(QStringLiteral("v1")), std::nullopt);
        QCOMPARE(second->pendingQueue().size(), 1);
    }

    // The chute repository is kept within a database generation and made
    // again, over the new database, with the next one.
    void breteRepositoryFollowsTheDatabase()
    {
        test::runTask(db::LocalDatabase::openForUser(QStringLiteral("dora")));
        m_container->databaseGeneration().set(m_container->databaseGeneration().value() + 1);
        const std::shared_ptr<brete::BreteRepository> first = m_container->breteRepository();
        QCOMPARE(m_container->breteRepository(), first);
        m_container->database()->upsertCattle(db::CattleCompanion{
            .id = QStringLiteral("c1"), .farmId = QStringLiteral("F"), .uid = QStringLiteral("BR-1")});
        // Searches farm F by uid alone; the designated initializer leaves the other search fields
        // at their defaults.
        QVERIFY(first->lookupLocal(QStringLiteral("F"), {.uid = QStringLiteral("BR-1")}));

        test::runTask(db::LocalDatabase::openForUser(QStringLiteral("elisa")));
        m_container->databaseGeneration().set(m_container->databaseGeneration().value() + 1);
        const std::shared_ptr<brete::BreteRepository> second = m_container->breteRepository();
        QVERIFY(second != first);
        // BR-1 was stored in dora's database only, so elisa's must not find it. The search for
        // BR-2 that follows shows that this empty result comes from the missing animal and not
        // from a repository that finds nothing at all.
        QCOMPARE(second->lookupLocal(QStringLiteral("F"), {.uid = QStringLiteral("BR-1")}), std::nullopt);
        m_container->database()->upsertCattle(db::CattleCompanion{
            .id = QStringLiteral("c2"), .farmId = QStringLiteral("F"), .uid = QStringLiteral("BR-2")});
        QCOMPARE(second->lookupLocal(QStringLiteral("F"), {.uid = QStringLiteral("BR-2")})->id, QStringLiteral("c2"));
    }

    // The map repository follows the database; the tile service and the
    // tile cache live as long as the container.
    void mapServicesFollowTheDatabase()
    {
        test::runTask(db::LocalDatabase::openForUser(QStringLiteral("dora")));
        m_container->databaseGeneration().set(m_container->databaseGeneration().value() + 1);
        const std::shared_ptr<map::MapRepository> first = m_container->mapRepository();
        QCOMPARE(m_container->mapRepository(), first);
        const std::shared_ptr<map::GoogleTilesService> tiles = m_container->googleTilesService();
        const std::shared_ptr<map::TileCache> cache = m_container->tileCache();
        // The directory is the one set in init. It names no user, so the cache can stay the same
        // object when the database changes below.
        QCOMPARE(cache->directory(), QDir(m_root->documents()).filePath(QStringLiteral("tiles")));

        test::runTask(db::LocalDatabase::openForUser(QStringLiteral("elisa")));
        m_container->databaseGeneration().set(m_container->databaseGeneration().value() + 1);
        const std::shared_ptr<map::MapRepository> second = m_container->mapRepository();
        QVERIFY(second != first);
        QCOMPARE(m_container->googleTilesService(), tiles);
        QCOMPARE(m_container->tileCache(), cache);

        // The server has no such route: the module is queued in the new database.
        const map::MapWriteResult result = test::runTask(second->createModule(
            QStringLiteral("F1"), Json::parse("{\"type\":\"Polygon\",\"coordinates\":[]}"), QStringLiteral("Sede")));
        QCOMPARE(result.mode, QStringLiteral("queued"));
        // A queued module can already be read by the id in the result, before the server knows of
        // it. The one pending entry is what is left to send.
        QVERIFY(m_container->database()->getModule(result.id));
        QCOMPARE(m_container->database()->pendingQueue().size(), 1);
    }

    void oneShotValuesAreKeptUntilInvalidated()
    {
        m_secure->values.insert(TokenStore::kUsernameKey, QStringLiteral("ana"));
        QCOMPARE(test::runTask(m_container->username().get()), std::optional<QString>("ana"));
        // Changes the store behind the container's back. The next read must still give the kept
        // "ana", and only after invalidate does the container read again and find "bia".
        m_secure->values.insert(TokenStore::kUsernameKey, QStringLiteral("bia"));
        QCOMPARE(test::runTask(m_container->username().get()), std::optional<QString>("ana"));
        m_container->username().invalidate();
        QCOMPARE(test::runTask(m_container->username().get()), std::optional<QString>("bia"));

        // Readers that arrive together share one computation.
        m_container->session().invalidate();
        // The session was invalidated so that no kept value can answer, and the calls are cleared
        // so that the count below covers just these two readers. Both are started before either is
        // run to its end; otherwise the second would only test the kept value.
        m_secure->calls.clear();
        auto first = m_container->session().get();
        auto second = m_container->session().get();
        // The store holds a user name but no access token, so there is no session.
        QCOMPARE(test::runTask(std::move(first)), false);
        QCOMPARE(test::runTask(std::move(second)), false);
        QCOMPARE(m_secure->calls.count(QStringLiteral("read bovira_access")), 1);
    }

    void refusedTokensAreDropped()
    {
        // An access token is stored but no refresh token, so after the 401 there is nothing to
        // renew the session with.
        m_secure->values.insert(TokenStore::kAccessKey, QStringLiteral("old"));
        m_secure->values.insert(TokenStore::kUsernameKey, QStringLiteral("ana"));
        m_server->onJson("GET", "/auth/user/", 401, "{}");
        QVERIFY_THROWS_EXCEPTION(BoviraException, test::runTask(m_container->authRepository().fetchUser()));
        // The tokens may be dropped after the exception has reached the caller, so waiting events
        // are run before the store is read. The user name has to go as well, as the store must end
        // up empty.
        QCoreApplication::processEvents();
        QVERIFY(m_secure->values.isEmpty());
    }
};

// Runs the tests on a QCoreApplication: the network requests and the QTRY waits need its event
// loop, but no window is opened.
QTEST_GUILESS_MAIN(TestServiceContainer)
#include "tst_service_container.moc"
