// The demo server keeps what the application sends and serves it back: a
// newcomer's records, written through the application's own writers on one
// installation and sent by its sync, come back whole to a second,
// fresh installation signed in as the same user.

#include "data/api/api_client.h"
#include "data/auth/auth_repository.h"
#include "data/auth/session_service.h"
#include "data/auth/token_store.h"
#include "data/brete/brete_repository.h"
#include "data/cattle/cattle_repository.h"
#include "data/db/data_folder_lock.h"
#include "data/db/local_database.h"
#include "data/feed/cocho_repository.h"
#include "data/finance/expense_repository.h"
#include "data/finance/finance_repository.h"
#include "data/map/map_repository.h"
#include "data/media/server_photo_loader.h"
#include "data/movement/movement_repository.h"
#include "data/sync/sync_repository.h"
#include "support/demo_backend.h"
#include "support/fake_server.h"
#include "support/fixed_clock.h"
#include "support/form_changes.h"
#include "support/memory_secure_store.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/schema_template.h"
#include "support/temp_data_root.h"
#include "support/test_images.h"
#include "util/bovira_paths.h"
#include "util/text.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTest>
#include <QUrlQuery>

#include <cmath>
#include <memory>
#include <utility>

using namespace bovira;
using bovira::test::DemoBackend;
using bovira::test::FakeServer;

namespace {

// What a newcomer does, each through the writers of its page.
enum class Flow {
    Animal,         // an animal created, photographed, edited, then excluded; each change pushed
    Chute,          // a chute session started, one animal recorded, the session completed
    Expense,        // an expense of the farm
    Module,         // a module drawn on the map
    Paddock,        // a paddock drawn in a module
    PaddockRemoved, // a paddock drawn, then removed
    MapFeature,     // a point feature on the map
    Moved,          // an animal moved into a paddock, its breed changed in a lot update, its map lot locked
    Purchase,       // an animal bought
    Feed,           // a feed product, a programme, a supply of it, the programme paused
};

// Five seconds are ample for servers that run inside the test itself; a request that gets stuck
// then ends as an error and does not hang the run.
api::ApiConfig configFor(const QUrl &baseUrl)
{
    api::ApiConfig config;
    config.baseUrl = baseUrl;
    config.connectTimeout = std::chrono::milliseconds(5000);
    config.receiveTimeout = std::chrono::milliseconds(5000);
    return config;
}

// A GeoJSON square given by its south-west corner and its side in degrees. Positions are longitude
// first; the ring runs counter-clockwise and repeats its first point to close. polygon(-54.62,
// -20.47, 0.01) spans longitudes -54.62 to -54.61 and latitudes -20.47 to -20.46.
Json polygon(double west, double south, double size)
{
    const double east = west + size;
    const double north = south + size;
    return Json{{"type", "Polygon"},
                {"coordinates", Json::array({Json::array({Json::array({west, south}), Json::array({east, south}),
                                                          Json::array({east, north}), Json::array({west, north}),
                                                          Json::array({west, south})})})}};
}

// One installation of the application: a data folder, preferences and
// credentials of its own, signed in to the demo server as the demo user.
// Its writers reach the server through `api`, or through `offline`, which
// gets no answer: what they write then waits in the change queue.
class Device
{
public:
    // Without a profile the device makes a data folder of its own, so it shares nothing with an
    // earlier device except what the server holds.
    Device(const QUrl &server, const QUrl &unreachable) : Device(server, unreachable, nullptr) {}

    // An installation on a profile that another one used before: the same
    // Documents folder and preferences, its data where the application puts
    // the data of `server`.
    Device(const QUrl &server, const QUrl &unreachable, const test::TempDataRoot *profile)
        : ownRoot(profile ? nullptr : std::make_unique<test::TempDataRoot>())
        , root(profile ? *profile : *ownRoot)
        , settings(std::make_shared<QSettings>(QDir(root.documents()).filePath(QStringLiteral("prefs.ini")),
                                               QSettings::IniFormat))
        , tokens(secure, *settings)
        , api(std::make_shared<api::ApiClient>(tokens, [] {}, configFor(server)))
        , offline(std::make_shared<api::ApiClient>(tokens, [] {}, configFor(unreachable)))
        , auth(*api, tokens)
        , session(auth, tokens, [] {})
    {
        if (profile) {
            // As the application starts on another server than the build's.
            BoviraPaths::setServerFolder(BoviraPaths::serverFolderName(server));
            // The lock is taken only after the server folder is set, so that it covers the folder
            // of this server. It is needed here because the caller's profile is made without
            // holding one; serverLock keeps it until the destructor.
            serverLock = db::DataFolderLock::tryHold(BoviraPaths::homeDir()).lock;
        }
        // Seeded only when the user has no database yet. A device on a profile used before must
        // find its rows and its waiting queue again; seeding over them would lose what
        // twoServersKeepTheirDataApart looks for when it comes back to the first server.
        if (!QFile::exists(db::LocalDatabase::databaseFile(db::LocalDatabase::resolveUserKey(DemoBackend::demoUsername()))))
            test::seedUserDatabase(DemoBackend::demoUsername());
        test::runTask(session.login(DemoBackend::demoPassword(), DemoBackend::demoUsername()));
        // The database file is named after the user, so the instance is fetched once the login is
        // done. Until here db and sync are null.
        db = db::LocalDatabase::instance();
        sync = std::make_shared<sync::SyncRepository>(api, db);
    }

    ~Device()
    {
        // Torn down from the user to the used: the sync holds the database, so both references go
        // before the instance is disposed of, and the folder's lock is let go only after that.
        // Repositories built on db must be gone by then too; the tests declare them after their
        // Device, so they are destroyed before it.
        sync.reset();
        db.reset();
        test::runTask(db::LocalDatabase::disposeInstance());
        serverLock.reset();
        // The server folder is a setting of the whole process, so it is cleared for whichever
        // Device or test comes next.
        BoviraPaths::setServerFolder({});
    }

    // Both clients read the same token store, so the one login in the constructor serves either of
    // them.
    std::shared_ptr<api::ApiClient> apiFor(bool online) const { return online ? api : offline; }

    // The order of these members matters, because they are constructed from top to bottom and
    // destroyed in reverse. The root refers to ownRoot, the settings lie under the root, the
    // tokens use secure and the settings, the clients use the tokens, and the session uses auth.
    // Moving one above what it uses would hand it an object not yet built.
    std::unique_ptr<test::TempDataRoot> ownRoot;
    // Only a reference: a profile passed in by the caller must outlive the device.
    const test::TempDataRoot &root;
    std::unique_ptr<db::DataFolderLock> serverLock;
    test::RecordingSleeper sleeper;
    std::shared_ptr<QSettings> settings;
    test::MemorySecureStore secure;
    TokenStore tokens;
    std::shared_ptr<api::ApiClient> api;
    std::shared_ptr<api::ApiClient> offline;
    AuthRepository auth;
    SessionService session;
    std::shared_ptr<db::AppDatabase> db;
    std::shared_ptr<sync::SyncRepository> sync;
};

// A number of a row; NaN, which equals nothing, when it holds none.
double number(const Json &row, const char *key)
{
    const auto it = row.find(key);
    // A missing column, a null or a text gives NaN, so it fails an equality check and a "> 0"
    // check alike; returning 0 would hide the difference between no number and a real zero.
    return it != row.end() && it->is_number() ? it->get<double>() : std::nan("");
}

// The status and the answer of a request the server refused; 0 and null
// when it took it.
std::pair<int, Json> refusalOf(QCoro::Task<api::ApiResponse> sending)
{
    try {
        test::runTask(std::move(sending));
    } catch (const api::TransportError &error) {
        // -1 stands for a failure without an HTTP status, such as a dropped connection, so that it
        // is not mistaken for the 0 of an accepted request. A refusal without a JSON body gives
        // null.
        return {error.status().value_or(-1), error.response() ? error.response()->json.value_or(Json()) : Json()};
    }
    return {0, Json()};
}

// A row as a device holds it, less the columns that are the device's own.
Json shared(Json row)
{
    // Two installations may differ in these two columns although both are right, and the rows are
    // compared whole. Erasing a key that is absent does nothing, so rows without them pass through
    // unchanged.
    for (const char *local : {"localPhotoPath", "paddockEnteredAt"})
        row.erase(local);
    return row;
}

} // namespace

// Makes the enum usable as a column type of the data tables, for addColumn and QFETCH. The macro
// has to stand at global scope, ahead of the class whose functions use the type.
Q_DECLARE_METATYPE(Flow)

class TestDemoServer : public QObject
{
    Q_OBJECT

private:
    // The backend is built on the server and uses it, so init creates them in this order and
    // cleanup takes them down in the reverse one.
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<DemoBackend> m_backend;
    // Hangs up on every request, as a link that is down: what the writers
    // send there waits in the change queue.
    std::unique_ptr<FakeServer> m_offline;
    QUrl m_unreachable;

    // What one flow made: the ids to look for on the second installation.
    struct Made
    {
        // The write function fills in what its flow makes and leaves the other fields empty;
        // rowsOf and checkServerValues then look for exactly these ids, on whichever device they
        // are given.
        QString id;             // the record the flow is about
        QString cattleId;       // an animal it made or named
        QString sessionId;      // a chute session it started
        QString photoSize;      // the sent picture's size, "WxH"
        QString paddockId;      // a paddock it drew
        QStringList others;     // further records: the feed programme
    };

    // A new animal of the farm, waiting in the queue.
    static QString newAnimal(Device &device, const QString &name)
    {
        const auto herd = std::make_shared<cattle::CattleRepository>(device.db, media::PhotoStore());
        cattle::NewCattle given;
        given.farmId = farm();
        given.name = name;
        given.sex = QStringLiteral("M");
        given.breed = QStringLiteral("Nelore");
        given.status = QStringLiteral("active");
        // createLocal stores the row and puts its creation into the queue; nothing is sent before
        // the next push or sync. The id is given on the device and stays the same on the server,
        // which is why tests can look for it on another installation.
        return test::runTask(herd->createLocal(given)).id;
    }

    static QString farm() { return DemoBackend::demoFarmId(); }

    // A paddock of the farm, in a module of its own, sent to the server.
    static QString newPaddock(Device &device)
    {
        // Uses the client that reaches the server, so the module and the paddock are there when
        // this returns and leave nothing in the queue. The module comes first because the paddock
        // names it by id.
        const auto maps = std::make_shared<map::MapRepository>(device.api, device.db);
        const map::MapWriteResult module =
            test::runTask(maps->createModule(farm(), polygon(-54.62, -20.47, 0.01), QStringLiteral("Retiro")));
        map::NewPaddock paddock;
        paddock.farmId = farm();
        paddock.geometry = polygon(-54.618, -20.468, 0.004);
        paddock.moduleId = module.id;
        paddock.moduleName = QStringLiteral("Retiro");
        paddock.name = QStringLiteral("Piquete 1A");
        return test::runTask(maps->createPaddock(paddock)).id;
    }

    // The form's field emptied by the user.
    static void clear(cattle::CattleChanges &changes, const QString &field)
    {
        // Empty optionals with a type of their own, so that a field is given "no value" as its
        // value and is not merely left out of the changes. The pregnancy status is a plain text in
        // the row, and for it an empty string means none.
        const std::optional<QString> noText;
        const std::optional<double> noNumber;
        if (field == QLatin1String("paddock"))
            changes.currentPaddock = noText;
        else if (field == QLatin1String("pregnancy status"))
            changes.pregnancyStatus = QString();
        else if (field == QLatin1String("birth date"))
            changes.birthDate = noText;
        else if (field == QLatin1String("weight"))
            changes.currentWeightKg = noNumber;
        else if (field == QLatin1String("purchase price"))
            changes.purchasePrice = noNumber;
        else if (field == QLatin1String("sire"))
            changes.sire = noText;
        else if (field == QLatin1String("dam"))
            changes.dam = noText;
        else if (field == QLatin1String("acquisition date"))
            changes.acquisitionDate = noText;
        else if (field == QLatin1String("acquisition weight"))
            changes.acquisitionWeightKg = noNumber;
        else
            QFAIL(qPrintable(field));
    }

    // "set" or "none": whether the animal holds a value in the field.
    static QString valueOf(const db::CattleRow &row, const QString &field)
    {
        // The answer is a word and not a bool, so that a failed comparison tells what was found,
        // and an unknown field gives a text that matches neither "set" nor "none". A paddock
        // counts as set only when both its id and its name are there.
        bool set = false;
        if (field == QLatin1String("paddock"))
            set = isGiven(row.currentPaddockId) && isGiven(row.paddockName);
        else if (field == QLatin1String("pregnancy status"))
            set = !row.pregnancyStatus.isEmpty();
        else if (field == QLatin1String("birth date"))
            set = isGiven(row.birthDate);
        else if (field == QLatin1String("weight"))
            set = row.currentWeightKg.has_value();
        else if (field == QLatin1String("purchase price"))
            set = row.purchasePrice.has_value();
        else if (field == QLatin1String("sire"))
            set = isGiven(row.sireId);
        else if (field == QLatin1String("dam"))
            set = isGiven(row.damId);
        else if (field == QLatin1String("acquisition date"))
            set = isGiven(row.acquisitionDate);
        else if (field == QLatin1String("acquisition weight"))
            set = row.acquisitionWeightKg.has_value();
        else
            return QStringLiteral("unknown field ") + field;
        return set ? QStringLiteral("set") : QStringLiteral("none");
    }

    // Sends the queue; every entry must be taken.
    static void pushAll(Device &device, int expected)
    {
        // The checks in these helpers return only from the helper when they fail. A caller with
        // further steps therefore asks QTest::currentTestFailed() afterwards, or it would carry on
        // with records that were never sent.
        const sync::PushResult pushed = test::runTask(device.sync->pushQueue());
        // Compared as one joined text, so that a failure prints the server's words and not only a
        // number of errors.
        QCOMPARE(pushed.errors.join(QLatin1Char('\n')), QString());
        // The number of queue entries, not of records: it also shows when two changes were merged
        // into one entry or one change was queued twice.
        QCOMPARE(pushed.pushed, expected);
        QVERIFY(device.db->pendingQueue().isEmpty());
    }

    // A whole sync: the queue sent, the farm list and every farm pulled.
    static void syncAll(Device &device, bool full)
    {
        // With full set to false the pull asks for what changed since the last one; with true it
        // brings the farm whole.
        const sync::AllFarmsSyncResult result = test::runTask(device.sync->syncAll(full));
        QCOMPARE(result.push.errors.join(QLatin1Char('\n')), QString());
        QCOMPARE(result.errors.join(QLatin1Char('\n')), QString());
        // A sync that did not reach the server could otherwise look clean, having nothing to
        // report.
        QVERIFY(!result.unreachable);
        // The demo user has a single farm, so a second one would mean that records of somebody
        // else are served.
        QCOMPARE(result.farmCount, 1);
        QVERIFY(device.db->pendingQueue().isEmpty());
    }

    // The writes of one flow on the first installation; its changes that
    // wait in the queue are pushed as a sync would.
    static void write(Device &device, Flow flow, bool online, Made &made)
    {
        // A writer tells whether the server took its change or whether it was queued. Checking
        // this keeps a row of the table honest: an "online" row that silently fell back to the
        // queue would still end with the same records.
        const auto mode = [online](const QString &answered) {
            return answered == (online ? map::MapRepository::kOnline : map::MapRepository::kQueued);
        };
        const auto maps = std::make_shared<map::MapRepository>(device.apiFor(online), device.db);
        // Makes the records a flow needs only as a base, such as the module of a paddock. They go
        // to the server directly, so the queue holds only the change under test and the expected
        // count stays 1.
        const auto mapsOnline = std::make_shared<map::MapRepository>(device.api, device.db);
        switch (flow) {
        case Flow::Animal: {
            const auto herd = std::make_shared<cattle::CattleRepository>(device.db, media::PhotoStore());
            cattle::NewCattle given;
            given.farmId = farm();
            given.name = QStringLiteral("Mimosa");
            given.electronicTag = QStringLiteral("982000000000042");
            given.sex = QStringLiteral("F");
            given.category = QStringLiteral("vaca");
            given.breed = QStringLiteral("Nelore");
            given.status = QStringLiteral("active");
            given.currentWeightKg = 420.0;
            made.id = test::runTask(herd->createLocal(given)).id;
            // Pushed after each step, so the creation, the photo, the edit and the exclusion reach
            // the server as four changes. Left together in the queue, later edits could travel
            // along with earlier ones.
            pushAll(device, 1);
            if (QTest::currentTestFailed())
                return;
            // The server's uid replaces the provisional one as soon as it answers.
            const QString uid = device.db->getCattle(made.id).value().uid;
            QVERIFY2(!uid.startsWith(QLatin1String("OFF-")), qPrintable(uid));

            const QString picture = QDir(device.root.documents()).filePath(QStringLiteral("mimosa.jpg"));
            QFile file(picture);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(test::stripedJpeg()) > 0);
            file.close();
            // The row is read again before each change, because a push alters it, for instance by
            // bringing the server's uid. A row kept from before the push would be out of date.
            const db::CattleRow photographed =
                test::runTask(herd->setLocalPhoto(device.db->getCattle(made.id).value(), picture));
            // Measured on the file the application stored and not on the picture it was given,
            // since the stored one is what gets sent; checkServerValues compares it with the
            // picture the server serves.
            const QSize sent = QImage(photographed.localPhotoPath.value_or(QString())).size();
            made.photoSize = QStringLiteral("%1x%2").arg(sent.width()).arg(sent.height());
            pushAll(device, 1);
            if (QTest::currentTestFailed())
                return;
            cattle::CattleChanges changes;
            changes.name = QStringLiteral("Mimosa Rajada");
            changes.notes = QStringLiteral("Mancha na orelha esquerda");
            test::runTask(herd->updateLocal(device.db->getCattle(made.id).value(), changes));
            pushAll(device, 1);
            if (QTest::currentTestFailed())
                return;
            // Excluding an animal keeps its record with the status "excluded", so it still comes
            // back in a pull and rowsOf still finds it.
            test::runTask(herd->excludeLocal(device.db->getCattle(made.id).value()));
            pushAll(device, 1);
            break;
        }
        case Flow::Chute: {
            // This one always reaches the server, for starting, looking up and completing the
            // session. Only the recorder, which sends the weighing itself, follows the row's
            // online flag.
            const auto chute = std::make_shared<brete::BreteRepository>(device.api, device.db, device.settings);
            const auto recorder =
                std::make_shared<brete::BreteRepository>(device.apiFor(online), device.db, device.settings);
            const Json session = test::runTask(chute->createSession(farm(), QStringLiteral("Pesagem de março")));
            made.sessionId = QString::fromStdString(session.value("id", std::string()));
            brete::ChuteRecordInput input;
            input.sessionId = made.sessionId;
            input.farmId = farm();
            input.weightKg = 385.5;
            // No animal has this tag yet, so the server has to register one for the record. The
            // blanks and small letters of the branding are deliberate: " ab " must arrive as "AB".
            input.electronicTag = QStringLiteral("982000000000017");
            input.branding = QStringLiteral(" ab ");
            input.sex = QStringLiteral("M");
            input.notes = QStringLiteral("Primeira pesagem");
            const QString answered = test::runTask(recorder->recordWeight(input));
            QCOMPARE(answered, online ? QString(brete::BreteRepository::kOnline)
                                      : QString(brete::BreteRepository::kQueued));
            if (!online) {
                // One entry, the record: the session was created on the server and never entered
                // the queue.
                pushAll(device, 1);
                if (QTest::currentTestFailed())
                    return;
            }
            // The chute page finds the animal the record made, and lists the record.
            brete::ChuteLookupKeys keys;
            keys.electronicTag = input.electronicTag;
            const std::optional<Json> found = test::runTask(chute->lookupOnline(made.sessionId, keys));
            QVERIFY(found);
            QCOMPARE(QString::fromStdString(found->at("cattle").value("electronic_tag", std::string())),
                     input.electronicTag);
            QCOMPARE(found->at("weight_history").size(), std::size_t(1));
            // A tag that no animal carries must give no result, and no error either.
            brete::ChuteLookupKeys stranger;
            stranger.electronicTag = QStringLiteral("982000000000099");
            QVERIFY(!test::runTask(chute->lookupOnline(made.sessionId, stranger)));
            QCOMPARE(test::runTask(chute->listSessionRecords(made.sessionId)).size(), 1);
            // Completed last, so the record, the lookup and the listing all meet an open session.
            test::runTask(chute->completeSession(made.sessionId));
            break;
        }
        case Flow::Expense: {
            // The repository is given the database alone and no client, so an expense can only go
            // through the queue; the table has no online row for it.
            const auto expenses = std::make_shared<finance::ExpenseRepository>(device.db);
            finance::NewExpense expense;
            expense.farmId = farm();
            expense.category = QStringLiteral("health");
            expense.amount = 1250.75;
            expense.expenseDate = QDate(2025, 3, 14);
            expense.scope = QStringLiteral("farm");
            expense.notes = QStringLiteral("Vacinas contra aftosa");
            made.id = test::runTask(expenses->saveExpense(expense)).id;
            pushAll(device, 1);
            break;
        }
        case Flow::Module: {
            const map::MapWriteResult module =
                test::runTask(maps->createModule(farm(), polygon(-54.62, -20.47, 0.01), QStringLiteral("Retiro Sul")));
            QVERIFY2(mode(module.mode), qPrintable(module.mode));
            made.id = module.id;
            if (!online)
                pushAll(device, 1);
            break;
        }
        // Both paddock flows begin with the same creation; the removal then goes on from it.
        case Flow::Paddock:
        case Flow::PaddockRemoved: {
            const map::MapWriteResult module =
                test::runTask(mapsOnline->createModule(farm(), polygon(-54.62, -20.47, 0.01), QStringLiteral("Retiro")));
            map::NewPaddock paddock;
            paddock.farmId = farm();
            paddock.geometry = polygon(-54.618, -20.468, 0.004);
            paddock.moduleColor = QString(map::MapRepository::kModuleColor);
            paddock.moduleId = module.id;
            paddock.moduleName = QStringLiteral("Retiro");
            paddock.name = QStringLiteral("Piquete da Aguada");
            const map::MapWriteResult created = test::runTask(maps->createPaddock(paddock));
            QVERIFY2(mode(created.mode), qPrintable(created.mode));
            made.id = created.id;
            if (!online) {
                // The creation is sent before the removal is made, so that the server gets the
                // removal of a paddock it already holds, and each push counts one entry.
                pushAll(device, 1);
                if (QTest::currentTestFailed())
                    return;
            }
            if (flow == Flow::PaddockRemoved) {
                const QString removed = test::runTask(maps->deletePaddock(device.db->getPaddock(made.id).value()));
                QVERIFY2(mode(removed), qPrintable(removed));
                if (!online)
                    pushAll(device, 1);
            }
            break;
        }
        case Flow::Moved: {
            made.id = newAnimal(device, QStringLiteral("Trovão"));
            // The creation is sent on its own first, so the push at the end counts exactly the
            // move, the lot update and the lock.
            pushAll(device, 1);
            if (QTest::currentTestFailed())
                return;
            const map::MapWriteResult module =
                test::runTask(mapsOnline->createModule(farm(), polygon(-54.62, -20.47, 0.01), QStringLiteral("Leste")));
            map::NewPaddock paddock;
            paddock.farmId = farm();
            paddock.geometry = polygon(-54.618, -20.468, 0.004);
            paddock.moduleId = module.id;
            paddock.moduleName = QStringLiteral("Leste");
            paddock.name = QStringLiteral("Piquete 3");
            // Created on the server at once, so the queued move that names this paddock finds it
            // there.
            made.paddockId = test::runTask(mapsOnline->createPaddock(paddock)).id;
            const auto moves = std::make_shared<MovementRepository>(device.db);
            // The answer is the number of animals moved, one here.
            QCOMPARE(test::runTask(moves->moveCattleToPaddock({made.id}, farm(),
                                                              device.db->getPaddock(made.paddockId).value(), {})),
                     1);
            const auto herd = std::make_shared<cattle::CattleRepository>(device.db, media::PhotoStore());
            cattle::BulkUpdate update;
            update.cattleIds = {made.id};
            update.breed = QStringLiteral("Angus");
            test::runTask(herd->bulkUpdateLocal(update));
            test::runTask(moves->setMapLotLocked({made.id}, farm(), true));
            pushAll(device, 3);
            break;
        }
        case Flow::Purchase: {
            // The animal's creation stays in the queue, and the purchase queues behind it. The
            // push then has to send them in that order, since the purchase names an animal the
            // server learns of only from the first entry: two entries in all.
            made.cattleId = newAnimal(device, QStringLiteral("Barão"));
            const auto finance = std::make_shared<finance::FinanceRepository>(device.db);
            finance::TransactionDraft draft;
            draft.farmId = farm();
            draft.type = QString(finance::txtype::kPurchase);
            draft.occurredAt = QDateTime(QDate(2025, 5, 20), QTime(10, 0));
            draft.counterparty = QStringLiteral("Leilão Campo Grande");
            // Priced by the head: one animal at 3200 makes a total of 3200, and its weight of 310
            // kg does not enter the price. The weight is written into the animal as its weight at
            // acquisition.
            draft.pricingUnit = QStringLiteral("head");
            draft.unitPrice = 3200.0;
            finance::TxLineInput line;
            line.cattle = device.db->getCattle(made.cattleId).value();
            line.weightKg = 310.0;
            line.selected = true;
            draft.lines = {line};
            made.id = test::runTask(finance->saveTransaction(draft)).id;
            pushAll(device, 2);
            break;
        }
        case Flow::Feed: {
            const auto feed = std::make_shared<feed::CochoRepository>(device.db);
            feed::NewFeedProduct product;
            product.farmId = farm();
            product.name = QStringLiteral("Proteinado 40");
            product.defaultPricePerKg = 2.5;
            product.defaultConsumptionMode = QStringLiteral("fixed_per_head");
            product.defaultExpectedValue = 0.5;
            made.id = test::runTask(feed->saveProduct(product)).id;
            feed::NewLotProgram program;
            program.farmId = farm();
            program.productId = made.id;
            program.consumptionMode = QStringLiteral("fixed_per_head");
            program.expectedValue = 0.5;
            program.costAllocation = QStringLiteral("equal");
            program.startedOn = QDate(2025, 5, 1);
            // Each entry names the one before: the programme its product, the supply and the pause
            // their programme. They are queued in that order, and the push counts four.
            const QString programId = test::runTask(feed->saveProgram(program)).id;
            test::runTask(feed->recordSupply(programId, QDate(2025, 5, 2), 120.0, std::nullopt));
            // Paused after the supply was recorded, so the supply belongs to a programme that was
            // still running.
            test::runTask(feed->setProgramStatus(programId, feed::CochoRepository::kStatusPaused));
            made.others = {programId};
            pushAll(device, 4);
            break;
        }
        case Flow::MapFeature: {
            // A point has a single position, longitude first as in the polygons.
            const map::MapWriteResult feature = test::runTask(maps->createMapFeature(
                farm(), QStringLiteral("point"), Json{{"type", "Point"}, {"coordinates", {-54.61, -20.46}}},
                QStringLiteral("Bebedouro")));
            QVERIFY2(mode(feature.mode), qPrintable(feature.mode));
            made.id = feature.id;
            if (!online)
                pushAll(device, 1);
            break;
        }
        }
    }

    // The rows of the flow's records on one installation.
    static Json rowsOf(Device &device, Flow flow, const Made &made)
    {
        db::AppDatabase &db = *device.db;
        // A record that is not found leaves its key out. Two devices that both lack it would
        // compare equal, but checkServerValues then fails, because rows.at throws for a missing
        // key.
        Json rows = Json::object();
        // The animal is taken together with its weighings, so that a weight record lost or doubled
        // on the way shows in the comparison even in flows that are not about weighing.
        const auto animal = [&db, &rows](const QString &id) {
            if (const std::optional<db::CattleRow> row = db.getCattle(id))
                rows["cattle"] = shared(row->toJson());
            Json weights = Json::array();
            for (const db::WeightRecordRow &weight : db.listWeightRecordsForCattle(id))
                weights.push_back(weight.toJson());
            rows["weights"] = weights;
        };
        switch (flow) {
        case Flow::Animal:
            animal(made.id);
            break;
        case Flow::Chute: {
            for (const db::ChuteSessionRow &session : db.listAllChuteSessions()) {
                if (session.id == made.sessionId)
                    rows["session"] = session.toJson();
            }
            Json records = Json::array();
            for (const db::ChuteRecordRow &record : db.listChuteRecords(made.sessionId))
                records.push_back(record.toJson());
            rows["records"] = records;
            // The animal was made by the server, and its id is known only from the record. With no
            // record, or more than one, the animal is left out and the later check of the number
            // of records fails first.
            if (records.size() == 1)
                animal(QString::fromStdString(records.at(0).value("cattleId", std::string())));
            break;
        }
        case Flow::Expense:
            if (const std::optional<db::FarmExpenseRow> row = db.getFarmExpense(made.id))
                rows["expense"] = row->toJson();
            break;
        case Flow::Module:
            if (const std::optional<db::ModuleRow> row = db.getModule(made.id))
                rows["module"] = row->toJson();
            break;
        case Flow::Paddock:
        case Flow::PaddockRemoved:
            if (const std::optional<db::PaddockRow> row = db.getPaddock(made.id))
                rows["paddock"] = row->toJson();
            break;
        case Flow::MapFeature:
            for (const db::MapFeatureRow &feature : db.listMapFeatures(farm())) {
                if (feature.id == made.id)
                    rows["feature"] = feature.toJson();
            }
            break;
        case Flow::Moved:
            animal(made.id);
            if (const std::optional<db::PaddockRow> row = db.getPaddock(made.paddockId))
                rows["paddock"] = row->toJson();
            break;
        case Flow::Purchase: {
            animal(made.cattleId);
            if (const std::optional<db::LivestockTxRow> row = db.getLivestockTx(made.id))
                rows["transaction"] = row->toJson();
            Json items = Json::array();
            for (const db::LivestockTxItemRow &item : db.listLivestockTxItems(made.id))
                items.push_back(item.toJson());
            rows["items"] = items;
            break;
        }
        case Flow::Feed: {
            if (const std::optional<db::FeedProductRow> row = db.getFeedProduct(made.id))
                rows["product"] = row->toJson();
            if (const std::optional<db::LotSupplementProgramRow> row = db.getLotProgram(made.others.value(0)))
                rows["program"] = row->toJson();
            Json supplies = Json::array();
            // All supplies of the farm are listed and not only those of the programme, so a stray
            // one would show up in the count.
            for (const db::FeedSupplyEventRow &supply : db.listFeedSupplies(farm()))
                supplies.push_back(supply.toJson());
            rows["supplies"] = supplies;
            break;
        }
        }
        return rows;
    }

    // The values the server must have kept, and those it gives itself.
    static void checkServerValues(Device &device, Flow flow, const Made &made, const Json &rows)
    {
        // A text of a row; none when it holds no text there.
        const auto text = [](const Json &row, const char *key) {
            // A missing or null column gives an empty text, so it fails against each text expected
            // here and counts as empty in the checks for a value the server has to give.
            const auto it = row.find(key);
            return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
        };
        switch (flow) {
        case Flow::Animal: {
            const Json &animal = rows.at("cattle");
            QCOMPARE(text(animal, "id"), made.id);
            QCOMPARE(text(animal, "farmId"), farm());
            QCOMPARE(text(animal, "name"), QStringLiteral("Mimosa Rajada"));
            QCOMPARE(text(animal, "notes"), QStringLiteral("Mancha na orelha esquerda"));
            QCOMPARE(text(animal, "status"), QStringLiteral("excluded"));
            QCOMPARE(text(animal, "electronicTag"), QStringLiteral("982000000000042"));
            QCOMPARE(number(animal, "currentWeightKg"), 420.0);
            QVERIFY(!text(animal, "uid").isEmpty());
            QVERIFY2(!text(animal, "uid").startsWith(QLatin1String("OFF-")), qPrintable(text(animal, "uid")));
            // The photo is served where the record says.
            const QString photoUrl = text(animal, "photoUrl");
            QVERIFY(!photoUrl.isEmpty());
            // The loader is given a function for the token, which it can ask for the current one
            // when it loads. The photo goes through it because the record holds only an address,
            // which the loader resolves against the server's own.
            const media::ServerPhotoLoader loader(device.api->config().baseUrl,
                                                  [&device] { return device.tokens.readAccess(); });
            const QImage photo = test::runTask(loader.load(photoUrl));
            QCOMPARE(QStringLiteral("%1x%2").arg(photo.width()).arg(photo.height()), made.photoSize);
            break;
        }
        case Flow::Chute: {
            const Json &session = rows.at("session");
            QCOMPARE(text(session, "farmId"), farm());
            QCOMPARE(text(session, "name"), QStringLiteral("Pesagem de março"));
            QCOMPARE(text(session, "status"), QStringLiteral("completed"));
            QCOMPARE(number(session, "recordCount"), 1.0);
            // A missing key gives null here, so it fails just as a null date does.
            QVERIFY(!session.value("completedAt", Json()).is_null());
            QCOMPARE(rows.at("records").size(), std::size_t(1));
            const Json &record = rows.at("records").at(0);
            QCOMPARE(number(record, "weightKg"), 385.5);
            QCOMPARE(number(record, "sequence"), 1.0);
            QCOMPARE(text(record, "notes"), QStringLiteral("Primeira pesagem"));
            // The fallback is the wrong answer, false, so a missing column cannot pass; the same
            // holds for the other flags read this way below.
            QVERIFY(record.value("wasCreated", false));
            // The animal the server made for the record, weighed.
            const Json &animal = rows.at("cattle");
            // The animal was looked up by the record's cattleId; this confirms that the row found
            // is that very animal, and the weighing below belongs to it.
            QCOMPARE(text(animal, "id"), text(record, "cattleId"));
            QCOMPARE(text(animal, "farmId"), farm());
            QCOMPARE(text(animal, "electronicTag"), QStringLiteral("982000000000017"));
            QCOMPARE(text(animal, "branding"), QStringLiteral("AB"));
            QCOMPARE(text(animal, "sex"), QStringLiteral("M"));
            QCOMPARE(number(animal, "currentWeightKg"), 385.5);
            QVERIFY(!text(animal, "uid").isEmpty());
            QCOMPARE(rows.at("weights").size(), std::size_t(1));
            QCOMPARE(number(rows.at("weights").at(0), "weightKg"), 385.5);
            break;
        }
        case Flow::Expense: {
            const Json &expense = rows.at("expense");
            QCOMPARE(text(expense, "farmId"), farm());
            QCOMPARE(text(expense, "category"), QStringLiteral("health"));
            QCOMPARE(number(expense, "amount"), 1250.75);
            QCOMPARE(text(expense, "expenseDate"), QStringLiteral("2025-03-14"));
            QCOMPARE(text(expense, "scope"), QStringLiteral("farm"));
            QCOMPARE(text(expense, "notes"), QStringLiteral("Vacinas contra aftosa"));
            QVERIFY(!expense.value("dirty", true));
            break;
        }
        case Flow::Module: {
            const Json &module = rows.at("module");
            QCOMPARE(text(module, "farmId"), farm());
            QCOMPARE(text(module, "name"), QStringLiteral("Retiro Sul"));
            QVERIFY(!text(module, "code").isEmpty());
            QVERIFY(module.value("isActive", false));
            // Worked out by the server: the push leaves the area out.
            QVERIFY(number(module, "areaHa") > 0.0);
            break;
        }
        case Flow::Paddock:
        case Flow::PaddockRemoved: {
            const Json &paddock = rows.at("paddock");
            // The farm and the module's name come from the module.
            QCOMPARE(text(paddock, "farmId"), farm());
            QCOMPARE(text(paddock, "moduleName"), QStringLiteral("Retiro"));
            QCOMPARE(text(paddock, "name"), QStringLiteral("Piquete da Aguada"));
            QVERIFY(number(paddock, "areaHa") > 0.0);
            // A removed paddock stays as a row that is no longer active. The fallback is again the
            // wrong answer for either flow: false where an active paddock is expected, true where
            // a removed one is, so a missing column fails both ways.
            QCOMPARE(paddock.value("isActive", flow == Flow::PaddockRemoved), flow != Flow::PaddockRemoved);
            break;
        }
        case Flow::MapFeature: {
            const Json &feature = rows.at("feature");
            QCOMPARE(text(feature, "farmId"), farm());
            QCOMPARE(text(feature, "name"), QStringLiteral("Bebedouro"));
            QCOMPARE(text(feature, "featureType"), QStringLiteral("point"));
            const Json point{{"type", "Point"}, {"coordinates", {-54.61, -20.46}}};
            // Parsed and written out again before comparing, so that spacing in the stored text
            // makes no difference, only its content.
            QCOMPARE(QString::fromStdString(Json::parse(text(feature, "geometryJson").toStdString()).dump()),
                     QString::fromStdString(point.dump()));
            break;
        }
        case Flow::Moved: {
            const Json &animal = rows.at("cattle");
            QCOMPARE(text(animal, "currentPaddockId"), made.paddockId);
            QCOMPARE(text(animal, "paddockName"), QStringLiteral("Piquete 3"));
            QCOMPARE(text(animal, "moduleName"), QStringLiteral("Leste"));
            QCOMPARE(text(animal, "breed"), QStringLiteral("Angus"));
            QVERIFY(animal.value("mapLotLocked", false));
            // Where the move put it: inside the paddock.
            QVERIFY(number(animal, "mapLat") > -20.468 && number(animal, "mapLat") < -20.464);
            QVERIFY(number(animal, "mapLng") > -54.618 && number(animal, "mapLng") < -54.614);
            // The movement tells since when it is there.
            const std::optional<db::CattleRow> row = device.db->getCattle(made.id);
            QVERIFY(row && row->paddockEnteredAt);
            break;
        }
        case Flow::Purchase: {
            const Json &transaction = rows.at("transaction");
            QCOMPARE(text(transaction, "farmId"), farm());
            QCOMPARE(text(transaction, "type"), QStringLiteral("purchase"));
            // The draft gave ten o'clock as well; only the day is kept.
            QCOMPARE(text(transaction, "occurredAt"), QStringLiteral("2025-05-20"));
            QCOMPARE(text(transaction, "counterparty"), QStringLiteral("Leilão Campo Grande"));
            QCOMPARE(number(transaction, "totalAmount"), 3200.0);
            QCOMPARE(rows.at("items").size(), std::size_t(1));
            const Json &item = rows.at("items").at(0);
            QCOMPARE(text(item, "cattleId"), made.cattleId);
            QCOMPARE(number(item, "amount"), 3200.0);
            // The server writes the purchase into the animal, as the application does.
            const Json &animal = rows.at("cattle");
            // The purchase was queued while the animal still had its provisional uid. Its line
            // must now carry the uid the server gave, the same as the animal's own row.
            QCOMPARE(text(item, "cattleUid"), text(animal, "uid"));
            QCOMPARE(number(animal, "purchasePrice"), 3200.0);
            QCOMPARE(number(animal, "acquisitionWeightKg"), 310.0);
            QCOMPARE(text(animal, "acquisitionDate"), QStringLiteral("2025-05-20"));
            break;
        }
        case Flow::Feed: {
            const Json &product = rows.at("product");
            QCOMPARE(text(product, "name"), QStringLiteral("Proteinado 40"));
            QCOMPARE(number(product, "defaultPricePerKg"), 2.5);
            const Json &program = rows.at("program");
            QCOMPARE(text(program, "productId"), made.id);
            QCOMPARE(text(program, "productName"), QStringLiteral("Proteinado 40"));
            QCOMPARE(text(program, "status"), QStringLiteral("paused"));
            // The pause was given without a date, so only the presence of one can be checked.
            QVERIFY(!text(program, "pausedOn").isEmpty());
            QCOMPARE(rows.at("supplies").size(), std::size_t(1));
            const Json &supply = rows.at("supplies").at(0);
            QCOMPARE(text(supply, "programId"), made.others.value(0));
            QCOMPARE(text(supply, "farmId"), farm());
            QCOMPARE(number(supply, "quantityKg"), 120.0);
            // Priced by the server at the product's price.
            QCOMPARE(number(supply, "pricePerKg"), 2.5);
            // 120 kg at 2.5 a kilogram make 300. The device gave the product's price only with the
            // product, so both numbers depend on the server finding the programme's product.
            QCOMPARE(number(supply, "totalAmount"), 300.0);
            break;
        }
        }
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<FakeServer>();
        // The backend installs its answers before the server listens, so no request can come in
        // ahead of them.
        m_backend = std::make_unique<DemoBackend>(*m_server);
        QVERIFY(m_server->listen());
        m_offline = std::make_unique<FakeServer>();
        // Dropping the connection gives the client no answer at all, which is what sends a change
        // to the queue. An error status would be an answer, and would be treated as a refusal.
        m_offline->setFallbackHandler([](const test::RecordedRequest &) {
            test::ScriptedAnswer answer;
            answer.dropConnection = true;
            return answer;
        });
        QVERIFY(m_offline->listen());
        m_unreachable = m_offline->baseUrl();
    }

    void cleanup()
    {
        m_offline.reset();
        m_backend.reset();
        m_server.reset();
    }

    // What one installation writes, and its sync sends, a fresh one signed in
    // as the same user pulls back whole: the same rows under the same ids,
    // with what the server gave them.
    void aNewcomersRecordsComeBackToAnotherInstallation_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<bool>("online");

        // Only the flows whose page tries the server first come in two rows. The others write to
        // the local database and leave the sending to the queue, so for them the flag is false and
        // changes nothing.
        QTest::newRow("animal created, photographed, edited, excluded") << Flow::Animal << false;
        QTest::newRow("chute record sent by the chute page") << Flow::Chute << true;
        QTest::newRow("chute record queued, then pushed") << Flow::Chute << false;
        QTest::newRow("expense") << Flow::Expense << false;
        QTest::newRow("module sent by the map page") << Flow::Module << true;
        QTest::newRow("module queued, then pushed") << Flow::Module << false;
        QTest::newRow("paddock sent by the map page") << Flow::Paddock << true;
        QTest::newRow("paddock queued, then pushed") << Flow::Paddock << false;
        QTest::newRow("paddock removed by the map page") << Flow::PaddockRemoved << true;
        QTest::newRow("paddock removal queued, then pushed") << Flow::PaddockRemoved << false;
        QTest::newRow("map feature sent by the map page") << Flow::MapFeature << true;
        QTest::newRow("map feature queued, then pushed") << Flow::MapFeature << false;
        QTest::newRow("animal moved, updated with others, locked") << Flow::Moved << false;
        QTest::newRow("animal bought") << Flow::Purchase << false;
        QTest::newRow("feed programme supplied and paused") << Flow::Feed << false;
    }

    void aNewcomersRecordsComeBackToAnotherInstallation()
    {
        QFETCH(Flow, flow);
        QFETCH(bool, online);

        // Declared outside the block, because the ids and the rows must outlive the first device.
        Made made;
        Json first;
        {
            // The first device lives in a block of its own: the local database is one instance for
            // the process, and its destructor has to dispose of it before the second device signs
            // in.
            Device device(m_server->baseUrl(), m_unreachable);
            // Brings the farm to the device before the flow writes records that name it.
            syncAll(device, false);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(device.db->getFarm(farm()));
            write(device, flow, online, made);
            if (QTest::currentTestFailed())
                return;
            // The second sync brings back what the server added, such as the area, the code or the
            // price, so that the rows taken next are complete and can be compared with the fresh
            // ones.
            syncAll(device, false);
            if (QTest::currentTestFailed())
                return;
            first = rowsOf(device, flow, made);
        }

        Device fresh(m_server->baseUrl(), m_unreachable);
        // A new installation has no earlier pull to continue from, so the farm is fetched whole.
        syncAll(fresh, true);
        if (QTest::currentTestFailed())
            return;
        const Json pulled = rowsOf(fresh, flow, made);
        // The whole rows are compared as indented text, so that any column that differs fails,
        // including ones no check names.
        QCOMPARE(QString::fromStdString(pulled.dump(2)), QString::fromStdString(first.dump(2)));
        // Equal rows alone are not enough: both devices could have got the same wrong value from
        // the server, so the expected ones are checked by name too.
        checkServerValues(fresh, flow, made, pulled);
    }

    // A pull after the first asks for what changed since the last one: what
    // changed before it does not come again, what changed after it does,
    // even within the second of the last pull's time, which is all the
    // application keeps of it.
    void anIncrementalPullBringsWhatChangedSinceTheLastOne_data()
    {
        QTest::addColumn<int>("afterPullMs");

        // The time of the last pull is kept to the second only. A change 400 ms after it falls
        // into the same second, and one at 0 ms has the very same time; neither may be missed.
        QTest::newRow("in the instant of the last pull") << 0;
        QTest::newRow("later within its second") << 400;
        QTest::newRow("seconds later") << 5000;
    }

    void anIncrementalPullBringsWhatChangedSinceTheLastOne()
    {
        QFETCH(int, afterPullMs);

        const QDateTime start(QDate(2025, 6, 2), QTime(8, 0), Qt::UTC);
        // The demo server runs in this process and takes its time from the same clock, so the
        // moment of a change and the moment of a pull can be set exactly.
        test::FixedClock clock(start);
        Device device(m_server->baseUrl(), m_unreachable);
        syncAll(device, false);
        const auto herd = std::make_shared<cattle::CattleRepository>(device.db, media::PhotoStore());
        QStringList ids;
        for (const char *name : {"Estrela", "Lua"}) {
            cattle::NewCattle given;
            given.farmId = farm();
            given.name = QString::fromUtf8(name);
            given.sex = QStringLiteral("F");
            given.status = QStringLiteral("active");
            ids << test::runTask(herd->createLocal(given)).id;
        }
        clock.set(start.addSecs(60));
        // One minute in, both animals are sent, and the server stamps them with this time, the
        // same as the pull that follows. The next pull therefore cannot tell that they were seen
        // and brings them again.
        syncAll(device, false);
        // Taken at the time of the pull before: they come once more.
        clock.set(start.addSecs(120));
        syncAll(device, false);
        clock.set(start.addSecs(180));
        // At three minutes nothing has changed since the pull at two, so none may come. This pull
        // also sets the time that the change below is measured from.
        QCOMPARE(test::runTask(device.sync->syncFarm(farm())).pull.pulled, 0);

        // Another device renames one of them.
        clock.set(start.addSecs(180).addMSecs(afterPullMs));
        // Sent directly through the client, past the local database and the queue, so this device
        // learns of the new name only from its next pull, as it would with a change made
        // elsewhere.
        test::runTask(device.api->patch(QStringLiteral("/cattle/%1/").arg(ids.first()),
                                        Json{{"name", "Estrela d'Alva"}}));
        const sync::FullSyncResult next = test::runTask(device.sync->syncFarm(farm()));
        // Exactly one: the renamed animal comes, and the other, unchanged since the first sync,
        // does not.
        QCOMPARE(next.pull.pulled, 1);
        QCOMPARE(device.db->getCattle(ids.first()).value().name, QStringLiteral("Estrela d'Alva"));
        QCOMPARE(device.db->getCattle(ids.last()).value().name, QStringLiteral("Lua"));
    }

    // A create that reached the server before (its answer lost on the way)
    // is refused when it comes again, as the real server refuses it, and the
    // record stays as the first create left it; the application settles the
    // entry when its pull shows the record.
    void aCreateTheServerHoldsAlreadyIsSettledByThePull_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("changed"); // the key the first create had otherwise

        // Each row names a text that the server stores as sent, so that the version it kept can be
        // told from the one waiting here.
        QTest::newRow("animal") << Flow::Animal << QStringLiteral("/cattle/") << QStringLiteral("name");
        QTest::newRow("expense") << Flow::Expense << QStringLiteral("/farm-expenses/") << QStringLiteral("notes");
        QTest::newRow("module") << Flow::Module << QStringLiteral("/modules/") << QStringLiteral("name");
    }

    void aCreateTheServerHoldsAlreadyIsSettledByThePull()
    {
        QFETCH(Flow, flow);
        QFETCH(QString, path);
        QFETCH(QString, changed);

        Device device(m_server->baseUrl(), m_unreachable);
        syncAll(device, false);
        QString id;
        switch (flow) {
        case Flow::Animal: {
            const auto herd = std::make_shared<cattle::CattleRepository>(device.db, media::PhotoStore());
            cattle::NewCattle given;
            given.farmId = farm();
            given.name = QStringLiteral("Pintada");
            given.status = QStringLiteral("active");
            id = test::runTask(herd->createLocal(given)).id;
            break;
        }
        case Flow::Expense: {
            const auto expenses = std::make_shared<finance::ExpenseRepository>(device.db);
            finance::NewExpense expense;
            expense.farmId = farm();
            expense.category = QStringLiteral("feed");
            expense.amount = 80.0;
            expense.expenseDate = QDate(2025, 4, 1);
            expense.scope = QStringLiteral("farm");
            expense.notes = QStringLiteral("Sal mineral");
            id = test::runTask(expenses->saveExpense(expense)).id;
            break;
        }
        default: {
            // Written through the client that gets no answer, so the module's creation waits in
            // the queue like the animal's and the expense's.
            const auto maps = std::make_shared<map::MapRepository>(device.offline, device.db);
            id = test::runTask(maps->createModule(farm(), polygon(-54.62, -20.47, 0.01), QStringLiteral("Norte"))).id;
            break;
        }
        }
        const QList<db::SyncQueueRow> queued = device.db->pendingQueue();
        QCOMPARE(queued.size(), 1);
        // The queued entry holds the body the push will send, with the record's id in it. A copy
        // with one text changed plays the first sending: same id, recognisably different content.
        Json first = Json::parse(queued.first().payloadJson.toStdString());
        first[changed.toStdString()] = "Como chegou da primeira vez";
        // Sent past the queue, so the entry stays although the server now has the record, just as
        // after an answer that got lost.
        test::runTask(device.api->post(path, first));

        const sync::PushResult again = test::runTask(device.sync->pushQueue());
        QCOMPARE(again.pushed, 0);
        // The refusal counts as failed, and the entry is kept; the push alone cannot know that the
        // record refused is its own.
        QCOMPARE(again.failed, 1);
        QCOMPARE(device.db->pendingQueue().size(), 1);
        test::runTask(device.sync->pullFarm(farm(), false));
        // The pull brings a record with the id of the waiting creation, which settles the entry.
        QVERIFY(device.db->pendingQueue().isEmpty());

        Json row;
        if (flow == Flow::Animal)
            row = device.db->getCattle(id).value().toJson();
        else if (flow == Flow::Expense)
            row = device.db->getFarmExpense(id).value().toJson();
        else
            row = device.db->getModule(id).value().toJson();
        // The text of the first sending has replaced the local one, so the device now shows what
        // the server holds and not what the refused entry said.
        QCOMPARE(QString::fromStdString(row.value(changed.toStdString(), std::string())),
                 QStringLiteral("Como chegou da primeira vez"));
        // One more sync must run without errors, which shows that no trace of the settled entry is
        // sent again.
        syncAll(device, false);
    }

    // An animal's edit reaches the server as the user made it: a value
    // cleared in the form is cleared there too, and does not come back with
    // the push's answer or the pull. The form gives every field, as shown.
    void aClearedValueReachesTheServer_data()
    {
        QTest::addColumn<QString>("field");

        for (const char *field : {"paddock", "pregnancy status", "birth date", "weight", "purchase price", "sire",
                                  "dam", "acquisition date", "acquisition weight"})
            QTest::newRow(field) << QString::fromLatin1(field);
    }

    void aClearedValueReachesTheServer()
    {
        QFETCH(QString, field);

        Device device(m_server->baseUrl(), m_unreachable);
        syncAll(device, false);
        const QString paddockId = newPaddock(device);
        // The parents are queued before the animal that names them, so the server knows both when
        // the child arrives.
        const QString sire = newAnimal(device, QStringLiteral("Touro"));
        const QString dam = newAnimal(device, QStringLiteral("Matriz"));
        const auto herd = std::make_shared<cattle::CattleRepository>(device.db, media::PhotoStore());
        cattle::NewCattle given;
        given.farmId = farm();
        given.name = QStringLiteral("Mimosa");
        given.sex = QStringLiteral("F");
        given.category = QStringLiteral("vaca");
        given.status = QStringLiteral("active");
        // Every field the table can clear is given a value, so the check for "set" below holds in
        // each row.
        given.pregnancyStatus = QStringLiteral("pregnant");
        given.birthDate = QStringLiteral("2021-03-04");
        given.currentWeightKg = 420.0;
        given.purchasePrice = 2500.0;
        given.currentPaddockId = paddockId;
        given.sireId = sire;
        given.damId = dam;
        given.acquisitionDate = QStringLiteral("2022-02-01");
        given.acquisitionWeightKg = 180.0;
        const QString id = test::runTask(herd->createLocal(given)).id;
        syncAll(device, false);
        if (QTest::currentTestFailed())
            return;
        const db::CattleRow shown = device.db->getCattle(id).value();
        // Checked before the change: a field that was never filled would read "none" afterwards
        // and prove nothing.
        QCOMPARE(valueOf(shown, field), QStringLiteral("set"));

        // The form hands over each field as it is shown, and then a single one is emptied. The
        // application has to work out from this what the user changed.
        cattle::CattleChanges changes = test::asTheFormGives(shown);
        clear(changes, field);
        test::runTask(herd->updateLocal(shown, changes));
        // The value must be gone on the device at once, before anything is sent.
        QCOMPARE(valueOf(device.db->getCattle(id).value(), field), QStringLiteral("none"));
        // A full pull writes the row again from the server, so a value the server still held would
        // come back here.
        syncAll(device, true);
        if (QTest::currentTestFailed())
            return;
        const db::CattleRow synced = device.db->getCattle(id).value();
        QCOMPARE(valueOf(synced, field), QStringLiteral("none"));
        // Nothing else was lost on the way.
        QCOMPARE(synced.name, QStringLiteral("Mimosa"));
        QCOMPARE(synced.category, QStringLiteral("vaca"));
        // The field under test is left out of this round; the others must still hold their values.
        for (const char *other : {"paddock", "pregnancy status", "weight", "sire", "acquisition date"}) {
            if (field != QLatin1String(other))
                QCOMPARE(valueOf(synced, QString::fromLatin1(other)), QStringLiteral("set"));
        }
    }

    // This device's edit of an animal keeps what another device changed of
    // its other fields on the server meanwhile; two edits waiting here reach
    // the server together, the later winning per field.
    void anEditKeepsAnotherDevicesChange_data()
    {
        QTest::addColumn<QStringList>("here");   // edits here, in order, each "field=value"
        QTest::addColumn<QString>("there");      // another device's change, as its JSON object
        QTest::addColumn<QStringList>("expected"); // "field=value" after both devices synced

        // The animal starts as "Pintada", 300 kg, "mansa". The name changed here and the weight
        // changed there must both survive, and the note nobody touched stays: Estrela, 333, mansa.
        QTest::newRow("renamed here, weighed there")
            << QStringList{"name=Estrela"} << R"({"current_weight_kg":333})"
            << QStringList{"name=Estrela", "weight=333", "notes=mansa"};
        QTest::newRow("renamed and noted here, weighed there")
            << QStringList{"name=Estrela", "notes=arisca"} << R"({"current_weight_kg":333})"
            << QStringList{"name=Estrela", "weight=333", "notes=arisca"};
        // Two changes of the same field here: the later name wins, while the note written by the
        // other device is kept.
        QTest::newRow("renamed twice here, noted there")
            << QStringList{"name=Estrela", "name=Estrela d'Alva"} << R"({"notes":"prenhe de novo"})"
            << QStringList{"name=Estrela d'Alva", "weight=300", "notes=prenhe de novo"};
        // Clearing counts as a change like any other: the weight ends empty although the other
        // device's change left the server with 300.
        QTest::newRow("weight cleared here, renamed there")
            << QStringList{"weight="} << R"({"name":"Lua"})"
            << QStringList{"name=Lua", "weight=", "notes=mansa"};
    }

    void anEditKeepsAnotherDevicesChange()
    {
        QFETCH(QStringList, here);
        QFETCH(QString, there);
        QFETCH(QStringList, expected);

        Device device(m_server->baseUrl(), m_unreachable);
        syncAll(device, false);
        const auto herd = std::make_shared<cattle::CattleRepository>(device.db, media::PhotoStore());
        cattle::NewCattle given;
        given.farmId = farm();
        given.name = QStringLiteral("Pintada");
        given.sex = QStringLiteral("F");
        given.status = QStringLiteral("active");
        given.currentWeightKg = 300.0;
        given.notes = QStringLiteral("mansa");
        const QString id = test::runTask(herd->createLocal(given)).id;
        syncAll(device, false);
        if (QTest::currentTestFailed())
            return;

        // Offline here: the page shows the animal as it was last pulled.
        for (const QString &edit : here) {
            // Read again for each edit, so the second one starts from the row the first one left,
            // as the form would show it.
            const db::CattleRow shown = device.db->getCattle(id).value();
            cattle::CattleChanges changes = test::asTheFormGives(shown);
            const QString field = edit.section(QLatin1Char('='), 0, 0);
            // Everything after the first equals sign, which may be nothing: "weight=" gives an
            // empty text, and that clears the weight.
            const QString value = edit.section(QLatin1Char('='), 1);
            if (field == QLatin1String("name"))
                changes.name = value;
            else if (field == QLatin1String("notes"))
                changes.notes = value;
            else
                changes.currentWeightKg = value.isEmpty() ? std::nullopt : std::optional(value.toDouble());
            // The form gives the old weight of 300 along with the new name. Only what differs from
            // the shown row may count as changed here; sending each field given would undo the 333
            // set elsewhere.
            test::runTask(herd->updateLocal(shown, changes));
        }
        // Meanwhile another device changes the animal on the server.
        test::runTask(device.api->patch(QStringLiteral("/cattle/%1/").arg(id), Json::parse(there.toStdString())));

        syncAll(device, false);
        if (QTest::currentTestFailed())
            return;
        // Puts the three fields in the form of the table's expected column. A weight of 333 reads
        // "weight=333", and none reads "weight=".
        const auto state = [](const db::CattleRow &row) {
            return QStringList{QStringLiteral("name=") + row.name,
                               QStringLiteral("weight=")
                                   + (row.currentWeightKg ? QString::number(*row.currentWeightKg) : QString()),
                               QStringLiteral("notes=") + row.notes};
        };
        QCOMPARE(state(device.db->getCattle(id).value()), expected);
        // The server holds the same: a fresh pull brings it.
        syncAll(device, true);
        QCOMPARE(state(device.db->getCattle(id).value()), expected);
    }

    // An animal added here and weighed at the chute before any sync: the
    // record waits behind the animal's creation, so that the server weighs
    // the animal this device made instead of registering another.
    void aChuteRecordFollowsItsAnimal_data()
    {
        QTest::addColumn<QString>("tag");   // the electronic tag, empty for none
        QTest::addColumn<QString>("visual"); // the left visual tag, empty for none

        // The two rows differ in which tag links the record to the animal; the other one is empty,
        // so it cannot help to find it.
        QTest::newRow("by its electronic tag") << "982000000000123" << "";
        QTest::newRow("by its visual tag") << "" << "A-17";
    }

    void aChuteRecordFollowsItsAnimal()
    {
        QFETCH(QString, tag);
        QFETCH(QString, visual);

        QString id;
        {
            Device device(m_server->baseUrl(), m_unreachable);
            syncAll(device, false);
            const auto herd = std::make_shared<cattle::CattleRepository>(device.db, media::PhotoStore());
            cattle::NewCattle given;
            given.farmId = farm();
            given.name = QStringLiteral("Bezerra");
            given.electronicTag = tag;
            given.visualTagLeft = visual;
            given.sex = QStringLiteral("F");
            given.status = QStringLiteral("active");
            // The creation waits in the queue from here on, since no sync follows before the
            // weighing.
            const db::CattleRow animal = test::runTask(herd->createLocal(given));
            id = animal.id;

            // The chute is online; the animal's create still waits.
            const auto chute = std::make_shared<brete::BreteRepository>(device.api, device.db, device.settings);
            const Json session = test::runTask(chute->createSession(farm(), QStringLiteral("Desmama")));
            brete::ChuteRecordInput input;
            input.sessionId = QString::fromStdString(session.value("id", std::string()));
            input.farmId = farm();
            // The record names the local animal and its provisional uid, which the server has not
            // seen. Sent now, it would match nothing there and a second animal would be
            // registered.
            input.animal = animal;
            input.weightKg = 212.5;
            input.uid = animal.uid;
            input.electronicTag = tag;
            input.visualTagLeft = visual;
            input.sex = animal.sex;
            // Queued although this client can reach the server, because the creation it depends on
            // is still waiting.
            QCOMPARE(test::runTask(chute->recordWeight(input)), QString(brete::BreteRepository::kQueued));
            // The operator sees the weighing at once.
            QCOMPARE(device.db->getCattle(id).value().currentWeightKg, std::optional(212.5));
            QCOMPARE(device.db->listChuteRecords(input.sessionId).size(), 1);
            syncAll(device, false);
            if (QTest::currentTestFailed())
                return;
        }

        Device fresh(m_server->baseUrl(), m_unreachable);
        syncAll(fresh, true);
        if (QTest::currentTestFailed())
            return;
        QList<db::CattleRow> herd = fresh.db->select<db::Cattle>().get();
        // One animal on the server means that the record found the one this device made. Had it
        // gone ahead of the creation, there would be two.
        QCOMPARE(herd.size(), 1);
        QCOMPARE(herd.first().id, id);
        QCOMPARE(herd.first().name, QStringLiteral("Bezerra"));
        QCOMPARE(herd.first().currentWeightKg, std::optional(212.5));
        const QList<db::WeightRecordRow> weights = fresh.db->listWeightRecordsForCattle(id);
        // The single weighing must also arrive once, not doubled by the copy the device kept of
        // it.
        QCOMPARE(weights.size(), 1);
        QCOMPARE(weights.first().weightKg, 212.5);
    }

    // A new animal the server refuses for its data (its electronic tag,
    // given first to an animal of another device) stays queued with the
    // server's words; the user corrects it in the form, and it reaches the
    // server once, corrected. Meanwhile nothing else waits for it: a lot
    // update of it and of another animal goes for the other at once, its
    // change kept on screen, and the sync line says what waits for what.
    void aRefusedCreateIsCorrectedAndHoldsNothingBack_data()
    {
        QTest::addColumn<bool>("lotUpdate");

        QTest::newRow("corrected in the form") << false;
        QTest::newRow("a lot update of it and another, then corrected") << true;
    }

    void aRefusedCreateIsCorrectedAndHoldsNothingBack()
    {
        QFETCH(bool, lotUpdate);

        const QString tag = QStringLiteral("982000000000555");
        Device device(m_server->baseUrl(), m_unreachable);
        syncAll(device, false);
        // Already on the server when the lot update is made, so one of the update's two animals
        // can be sent and the other cannot.
        const QString other = newAnimal(device, QStringLiteral("Mimosa"));
        syncAll(device, false);
        if (QTest::currentTestFailed())
            return;
        // Another device registers the tag first.
        test::runTask(device.api->post(QStringLiteral("/cattle/"),
                                       Json{{"farm", farm().toStdString()}, {"name", "Do vizinho"},
                                            {"electronic_tag", tag.toStdString()}, {"status", "active"}}));

        const auto herd = std::make_shared<cattle::CattleRepository>(device.db, media::PhotoStore());
        cattle::NewCattle given;
        given.farmId = farm();
        given.name = QStringLiteral("Pintada");
        given.electronicTag = tag;
        given.sex = QStringLiteral("F");
        given.category = QStringLiteral("vaca");
        given.status = QStringLiteral("active");
        const QString id = test::runTask(herd->createLocal(given)).id;
        if (lotUpdate) {
            cattle::BulkUpdate update;
            update.cattleIds = {id, other};
            update.category = QStringLiteral("novilha");
            test::runTask(herd->bulkUpdateLocal(update));
        }

        // Called on the repository and not through the helper, which would fail the test at the
        // first error; here the refusal is what is expected.
        const sync::AllFarmsSyncResult refused = test::runTask(device.sync->syncAll(false));
        const QString words = QStringLiteral("Já existe um animal com este brinco eletrônico nesta fazenda.");
        // The refused creation is one failure. With a lot update there is a second: the part for
        // the refused animal, which has to wait for the creation.
        QCOMPARE(refused.push.failed, lotUpdate ? 2 : 1);
        QVERIFY2(refused.push.errors.first().endsWith(QStringLiteral("electronic_tag: [") + words + QStringLiteral("]; ")),
                 qPrintable(refused.push.errors.first()));
        // The queue keeps the server's words without the label that precedes them in the sync's
        // error, so the text up to the first ": " is cut off before comparing.
        QCOMPARE(device.db->pendingQueue().first().lastError.value_or(QString()), refused.push.errors.first().section(QStringLiteral(": "), 1));
        if (lotUpdate) {
            // The other animal's change went, and stays on screen.
            const QString held = refused.push.errors.at(1);
            QVERIFY2(held.contains(QStringLiteral("enviada para os demais animais; aguarda #")) && held.contains(words),
                     qPrintable(held));
            QCOMPARE(device.db->getCattle(other)->category, QStringLiteral("novilha"));
            // No longer dirty: its part of the lot update was sent, even though the same entry
            // still waits for the other animal.
            QVERIFY(!device.db->getCattle(other)->dirty);
            // And the refused animal keeps its change too.
            QCOMPARE(device.db->getCattle(id)->category, QStringLiteral("novilha"));
            QVERIFY(device.db->getCattle(id)->dirty);
        }

        // Refused, it stays refused at the next syncs, its words kept, and no
        // sync pulls the farm whole for it: each asks for what changed since.
        for (int again = 0; again < 2; ++again) {
            const sync::AllFarmsSyncResult next = test::runTask(device.sync->syncAll(false));
            // The same message each time: a repeated sync neither drops the entry nor replaces its
            // explanation with a vaguer one.
            QCOMPARE(next.push.errors.first(), refused.push.errors.first());
        }
        int pulls = 0;
        for (const test::RecordedRequest &request : m_server->requests()) {
            if (request.method == "GET" && request.path == QLatin1String("/sync/pull/"))
                ++pulls;
        }
        int wholePulls = 0;
        const QList<test::RecordedRequest> requests = m_server->requests();
        // Walks back over the last three pulls, those of the refused sync and of the two after it.
        // The earlier ones are left out, as the very first could not ask for changes since
        // anything.
        for (qsizetype i = requests.size() - 1, seen = 0; i >= 0 && seen < 3; --i) {
            if (requests.at(i).method != "GET" || requests.at(i).path != QLatin1String("/sync/pull/"))
                continue;
            ++seen;
            // A pull without "since" asks for the whole farm.
            wholePulls += requests.at(i).query.hasQueryItem(QStringLiteral("since")) ? 0 : 1;
        }
        // Two syncs before the refusal, the refused one and two after it make five pulls. This
        // guards the count of whole pulls, which would also be 0 if fewer pulls had been made than
        // it looks at.
        QVERIFY(pulls >= 5);
        QCOMPARE(wholePulls, 0);

        // The user corrects the tag.
        const db::CattleRow shown = device.db->getCattle(id).value();
        cattle::CattleChanges changes = test::asTheFormGives(shown);
        changes.electronicTag = QStringLiteral("982000000000556");
        // The correction changes the animal that waits, and the creation goes out with the new
        // tag; it must not go as an edit of a record the server never took.
        test::runTask(herd->updateLocal(shown, changes));
        syncAll(device, true);
        if (QTest::currentTestFailed())
            return;
        const db::CattleRow corrected = device.db->getCattle(id).value();
        QCOMPARE(corrected.electronicTag, QStringLiteral("982000000000556"));
        // The lot update's category was kept on the refused animal, so the form showed it and the
        // correction must not lose it.
        QCOMPARE(corrected.category, lotUpdate ? QStringLiteral("novilha") : QStringLiteral("vaca"));
        QVERIFY(!corrected.dirty);
        if (lotUpdate)
            QCOMPARE(device.db->getCattle(other)->category, QStringLiteral("novilha"));
        // Stored once: the create refused at three syncs, then the corrected one.
        int creates = 0;
        for (const test::RecordedRequest &request : m_server->requests()) {
            // Only the creation of this animal counts: its id must be in the body, which leaves
            // out the other animal and the one registered directly.
            if (request.method == "POST" && request.path.endsWith(QLatin1String("/cattle/"))
                && request.body.contains(id.toUtf8()))
                ++creates;
        }
        QCOMPARE(creates, 4);
        // The animal synced first, the one the other device registered and the corrected one.
        QCOMPARE(device.db->select<db::Cattle>().get().size(), 3);
    }

    // Two servers used from one profile keep their data apart: what waits
    // for one is never sent to the other, and neither's herd shows the
    // other's animals. Both serve a farm under the same id.
    void twoServersKeepTheirDataApart()
    {
        FakeServer otherServer;
        DemoBackend other(otherServer);
        QVERIFY(otherServer.listen());
        // The profile does not hold the lock on its data folder itself, because each Device on it
        // takes the lock for the folder of its own server.
        const test::TempDataRoot profile(test::TempDataRoot::Lock::NotHeld);

        QString animalId;
        {
            Device onFirst(m_server->baseUrl(), m_unreachable, &profile);
            syncAll(onFirst, false);
            if (QTest::currentTestFailed())
                return;
            animalId = newAnimal(onFirst, QStringLiteral("FBV-0001"));
            const auto expenses = std::make_shared<finance::ExpenseRepository>(onFirst.db);
            finance::NewExpense expense;
            expense.farmId = farm();
            expense.category = QStringLiteral("feed");
            expense.amount = 80.0;
            expense.expenseDate = QDate(2025, 4, 1);
            expense.scope = QStringLiteral("farm");
            test::runTask(expenses->saveExpense(expense));
            // The animal and the expense are left unsent on purpose when this device closes: they
            // are what could go to the wrong server.
            QCOMPARE(onFirst.db->pendingQueue().size(), 2);
        }
        {
            Device onOther(otherServer.baseUrl(), m_unreachable, &profile);
            syncAll(onOther, false);
            if (QTest::currentTestFailed())
                return;
            // The server and the device both know a farm under this same id, so only separate
            // databases keep the first server's records from showing here.
            QVERIFY(onOther.db->select<db::Cattle>().get().isEmpty());
            QVERIFY(onOther.db->listFarmExpenses(farm()).isEmpty());
            // An empty list on the device does not show that nothing was sent, so the requests
            // that reached the other server are looked through as well.
            for (const test::RecordedRequest &request : otherServer.requests()) {
                const bool sentHere = request.method == "POST"
                                      && (request.path.contains(QLatin1String("/cattle/"))
                                          || request.path.contains(QLatin1String("/farm-expenses/")));
                QVERIFY2(!sentHere, qPrintable(request.path));
            }
            // Its own animal stays its own.
            newAnimal(onOther, QStringLiteral("Outra"));
            // Sent to the other server, so the last part can check the opposite direction too.
            syncAll(onOther, false);
        }
        Device again(m_server->baseUrl(), m_unreachable, &profile);
        // Back on the first server the two entries are still waiting: they survived the closing
        // and the use of the profile with another server.
        QCOMPARE(again.db->pendingQueue().size(), 2);
        syncAll(again, false);
        if (QTest::currentTestFailed())
            return;
        const QList<db::CattleRow> herd = again.db->select<db::Cattle>().get();
        // Only the first animal: the one added for the other server did not come along.
        QCOMPARE(herd.size(), 1);
        QCOMPARE(herd.first().id, animalId);
        QCOMPARE(again.db->listFarmExpenses(farm()).size(), 1);
    }

    // What the server refuses, and how: only a signed-in user's own records
    // are served.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body"); // JSON; empty for none
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");

        // Well formed but given to no record, so the refusal concerns an absent record and not a
        // malformed id.
        const QString unknown = QStringLiteral("0b6f1c2e-7d3a-4f59-9e08-5a4c3b2d1e0f");
        const QByteArray notFound = R"({"detail":"Not found."})";
        QTest::newRow("change of an unknown animal")
            << QByteArray("PATCH") << QStringLiteral("/cattle/%1/").arg(unknown) << QByteArray(R"({"name":"X"})")
            << true << 404 << notFound;
        QTest::newRow("photo of an unknown animal")
            << QByteArray("DELETE") << QStringLiteral("/cattle/%1/photo/").arg(unknown) << QByteArray() << true
            << 404 << notFound;
        QTest::newRow("change of an unknown module")
            << QByteArray("PATCH") << QStringLiteral("/modules/%1/").arg(unknown) << QByteArray(R"({"name":"X"})")
            << true << 404 << notFound;
        QTest::newRow("removal of an unknown paddock")
            << QByteArray("DELETE") << QStringLiteral("/paddocks/%1/").arg(unknown) << QByteArray() << true << 404
            << notFound;
        QTest::newRow("record of an unknown chute session")
            << QByteArray("POST") << QStringLiteral("/chute-sessions/%1/records/").arg(unknown)
            << QByteArray(R"({"weight_kg":300})") << true << 404 << notFound;
        QTest::newRow("a path the server does not have")
            << QByteArray("GET") << QStringLiteral("/map/tiles-config/") << QByteArray() << true << 404 << notFound;
        QTest::newRow("an expense that is no object")
            << QByteArray("POST") << QStringLiteral("/farm-expenses/") << QByteArray("[1,2]") << true << 400
            << QByteArray(R"({"non_field_errors":["Dados inválidos: esperado um objeto JSON."]})");
        QTest::newRow("an expense of a farm not the user's")
            << QByteArray("POST") << QStringLiteral("/farm-expenses/")
            << QByteArray(R"({"farm":"0b6f1c2e-7d3a-4f59-9e08-5a4c3b2d1e0f","amount":1})") << true << 400
            << QByteArray(R"({"farm":["Fazenda não encontrada."]})");
        // In the path and in the body, {neighbour} stands for the id of a farm that exists but
        // belongs to another user; the test puts the real id in. The expected answer is the same
        // as for a farm that does not exist.
        QTest::newRow("an expense of another user's farm")
            << QByteArray("POST") << QStringLiteral("/farm-expenses/")
            << QByteArray(R"({"farm":"{neighbour}","amount":1})") << true << 400
            << QByteArray(R"({"farm":["Fazenda não encontrada."]})");
        QTest::newRow("the pull of another user's farm")
            << QByteArray("GET") << QStringLiteral("/sync/pull/?farm={neighbour}") << QByteArray() << true << 404
            << QByteArray(R"({"detail":"Fazenda não encontrada."})");
        QTest::newRow("a paddock of an unknown module")
            << QByteArray("POST") << QStringLiteral("/paddocks/") << QByteArray(R"({"module":"m1","name":"P"})")
            << true << 400 << QByteArray(R"({"module":["Módulo não encontrado."]})");
        QTest::newRow("an animal without a session")
            << QByteArray("POST") << QStringLiteral("/cattle/") << QByteArray(R"({"name":"X"})") << false << 401
            << QByteArray(R"({"detail":"As credenciais de autenticação não foram fornecidas."})");
        QTest::newRow("the pull without a session")
            << QByteArray("GET") << QStringLiteral("/sync/pull/") << QByteArray() << false << 401
            << QByteArray(R"({"detail":"As credenciais de autenticação não foram fornecidas."})");
    }

    void refusals()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);

        Device device(m_server->baseUrl(), m_unreachable);
        // A client without a session: no token to send.
        test::MemorySecureStore noSecrets;
        // An empty secret store of its own, so this client has no token to send although it shares
        // the preferences with the signed-in device.
        TokenStore noTokens(noSecrets, *device.settings);
        api::ApiClient anonymous(noTokens, [] {}, configFor(m_server->baseUrl()));

        // Another user, registered here, with a farm of their own.
        test::MemorySecureStore neighbourSecrets;
        TokenStore neighbourTokens(neighbourSecrets, *device.settings);
        api::ApiClient neighbour(neighbourTokens, [] {}, configFor(m_server->baseUrl()));
        const api::ApiResponse registered = test::runTask(neighbour.post(
            QStringLiteral("/auth/registration/"), Json{{"email", "vizinho@example.com"}, {"username", "vizinho"},
                                                        {"password1", "vizinho123"}, {"password2", "vizinho123"}}));
        const Json tokens = registered.json.value_or(Json::object());
        // Saved before the farm is created, because that request has to go out signed in as the
        // new user.
        test::runTask(neighbourTokens.saveTokens(QString::fromStdString(tokens.value("access", std::string())),
                                                 QString::fromStdString(tokens.value("refresh", std::string()))));
        const api::ApiResponse farmMade =
            test::runTask(neighbour.post(QStringLiteral("/farms/"), Json{{"name", "Sítio Vizinho"}, {"state", "GO"}}));
        const QString neighbourFarm =
            QString::fromStdString(farmMade.json.value_or(Json::object()).value("id", std::string()));
        // Without a real id the neighbour rows would ask for an empty farm and could be refused
        // for the wrong reason.
        QVERIFY(!neighbourFarm.isEmpty());

        api::ApiRequest request;
        request.method = method;
        const QString target = QString(path).replace(QStringLiteral("{neighbour}"), neighbourFarm);
        const qsizetype question = target.indexOf(QLatin1Char('?'));
        // The path and the query go into separate fields of the request: "/sync/pull/?farm=abc"
        // becomes the path "/sync/pull/" and the query "farm=abc". Without a question mark the
        // index is -1, and left(-1) returns the whole text.
        request.path = target.left(question);
        if (question >= 0)
            request.query = QUrlQuery(target.mid(question + 1));
        if (!body.isEmpty())
            request.body = Json::parse(QString::fromUtf8(body).replace(QStringLiteral("{neighbour}"), neighbourFarm)
                                           .toStdString());
        // An accepted request would give 0 here, which matches no expected status.
        const auto [refused, said] = refusalOf((signedIn ? *device.api : anonymous).send(request));
        QCOMPARE(refused, status);
        // Both answers are written out by the same JSON library before comparing, so spacing in
        // the table's text does not matter.
        QCOMPARE(QString::fromStdString(said.dump()), QString::fromStdString(Json::parse(answer.toStdString()).dump()));
    }
};

QTEST_GUILESS_MAIN(TestDemoServer)

#include "tst_demo_server.moc"
