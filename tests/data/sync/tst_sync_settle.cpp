// A change leaves the queue only when the server holds it: whatever a
// refusal says, however late an answer comes or is lost, whatever the
// server's clock reads. Played against a server that stores a record only
// when it takes it and answers the pull from what it stores.

#include "data/cattle/cattle_repository.h"
#include "data/db/app_database.h"
#include "data/sync/sync_repository.h"
#include "support/fake_server.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "support/server_fixture.h"
#include "util/iso_datetime.h"

#include <QTest>

#include <memory>

using namespace bovira;
using bovira::test::reply;
using namespace bovira::sync;

namespace {


Json parsed(const QByteArray &text)
{
    return Json::parse(text.toStdString());
}

QString isoZ(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

// The server: a record is stored only when a create is taken; a change of a
// record it holds is merged into it; each write stamps the record with the
// server's own clock (the local one moved by `skew`); the pull answers what
// changed since the time asked, or everything, with the server's time.
class StoringServer
{
public:
    struct Kind
    {
        QString entity;
        QString createPath;
        std::string pullArray;
        QString updatePath; // "%1" for the id; empty: the record never changes
        Json payload;       // a create's payload, less its id
    };

    static const QList<Kind> &kinds()
    {
        static const QList<Kind> all = {
            {"cattle", "/cattle/", "cattle", "/cattle/%1/", Json::object()},
            {"module", "/modules/", "modules", "/modules/%1/", Json{{"farm", "f1"}, {"name", "Módulo Sul"}}},
            {"farm_expense", "/farm-expenses/", "farm_expenses", {},
             Json{{"farm", "f1"}, {"category", "other"}, {"amount", "777.00"}, {"expense_date", "2026-12-01"}}},
            {"feed_supply_event", "/feed-supply-events/", "feed_supply_events", {},
             Json{{"farm", "f1"}, {"program", "g1"}, {"supply_date", "2026-12-01"}, {"quantity_kg", "40.00"}}},
            {"livestock_transaction", "/livestock-transactions/", "livestock_transactions", {},
             Json{{"farm", "f1"}, {"type", "purchase"}, {"occurred_at", "2026-12-01"}, {"total_amount", "100.00"},
                  {"items", Json::array()}}},
        };
        return all;
    }

    static const Kind &kindOf(const QString &entity)
    {
        for (const Kind &kind : kinds()) {
            if (kind.entity == entity)
                return kind;
        }
        qFatal("no such kind");
    }

    StoringServer(test::FakeServer &server, qint64 skewSeconds)
        : m_server(server)
        , m_skew(skewSeconds)
    {
        for (const Kind &kind : kinds()) {
            server.setHandler("POST", kind.createPath, [this, kind](const test::RecordedRequest &request) {
                ++m_creates;
                const Json record = parsed(request.body);
                const QString id = QString::fromStdString(record.value("id", std::string()));
                if (m_refuseNext) {
                    return reply(400, std::exchange(m_refuseNext, std::nullopt)->toUtf8());
                }
                if (m_stored.contains(id)) {
                    return reply(400, R"({"id":["registro com este id já existe."]})");
                }
                if (std::exchange(m_dropNext, false))
                    return reply(504, "{\"detail\":\"Gateway Timeout\"}");
                store(kind, id, record, now());
                if (std::exchange(m_loseNext, false))
                    return reply(504, "{\"detail\":\"Gateway Timeout\"}");
                return reply(201, QByteArray::fromStdString(m_stored.value(id).body.dump()));
            });
        }
        server.setHandler("GET", "/sync/pull/", [this](const test::RecordedRequest &request) {
            if (std::exchange(m_failNextPull, false))
                return reply(503, "{\"detail\":\"Service Unavailable\"}");
            const QString sinceText = request.query.queryItemValue(QStringLiteral("since"));
            const std::optional<QDateTime> since =
                sinceText.isEmpty() ? std::nullopt : parseIso8601(sinceText);
            const QDateTime serverTime = now();
            Json answer = Json{{"farm_id", "f1"}, {"full", !since}, {"server_time", isoZ(serverTime).toStdString()}};
            for (const Kind &kind : kinds())
                answer[kind.pullArray] = Json::array();
            for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
                if (!since || it->updatedAt >= *since)
                    answer[kindOf(it->entity).pullArray].push_back(it->body);
            }
            m_lastServerTime = serverTime;
            return reply(200, QByteArray::fromStdString(answer.dump()));
        });
    }

    QDateTime now() const { return Clock::current().nowUtc().addSecs(m_skew); }

    // The next create is refused with `body` and not stored.
    void refuseNext(const QString &body) { m_refuseNext = body; }
    // The next create is stored, and its answer lost on the way.
    void loseNextAnswer() { m_loseNext = true; }
    // The next create times out before the server stores it.
    void dropNext() { m_dropNext = true; }
    // The next pull fails.
    void failNextPull() { m_failNextPull = true; }

    // The record is stored now, as a create that the server took just
    // before its last pull answer's time.
    void storeJustBeforeLastPull(const QString &entity, const QString &id, const Json &record)
    {
        store(kindOf(entity), id, record, m_lastServerTime.addSecs(-1));
    }

    // Another device changes the record.
    void editElsewhere(const QString &id, const char *key, const std::string &value)
    {
        Record &record = m_stored[id];
        record.body[key] = value;
        record.updatedAt = now();
        record.body["updated_at"] = isoZ(record.updatedAt).toStdString();
    }

    bool holds(const QString &id) const { return m_stored.contains(id); }
    int timesStored(const QString &id) const { return m_stored.value(id).stores; }
    Json record(const QString &id) const { return m_stored.value(id).body; }
    int creates() const { return m_creates; }

private:
    struct Record
    {
        QString entity;
        Json body;
        QDateTime updatedAt;
        int stores = 0;
    };

    void store(const Kind &kind, const QString &id, Json body, const QDateTime &at)
    {
        Record &record = m_stored[id];
        record.entity = kind.entity;
        if (kind.entity == QLatin1String("cattle"))
            body["uid"] = body.value("uid", std::string("SRV-") + id.toStdString());
        body["updated_at"] = isoZ(at).toStdString();
        record.body = std::move(body);
        record.updatedAt = at;
        ++record.stores;
        if (kind.updatePath.isEmpty())
            return;
        m_server.setHandler("PATCH", kind.updatePath.arg(id), [this, id](const test::RecordedRequest &request) {
            Record &stored = m_stored[id];
            stored.body.update(parsed(request.body));
            stored.updatedAt = now();
            stored.body["updated_at"] = isoZ(stored.updatedAt).toStdString();
            return reply(200, QByteArray::fromStdString(stored.body.dump()));
        });
    }

    test::FakeServer &m_server;
    qint64 m_skew;
    std::optional<QString> m_refuseNext;
    bool m_loseNext = false;
    bool m_dropNext = false;
    bool m_failNextPull = false;
    QDateTime m_lastServerTime;
    QHash<QString, Record> m_stored;
    int m_creates = 0;
};

enum class Story {
    RefusedNotStored,     // refused once, worded as below, and not stored
    AnswerLostEditedThere, // stored, the answer lost; then edited on another device
    OfflineEditsAnswerLost, // the create's answer lost, then renamed twice here before a pull showed it
    StoredWhilePulling,   // the create timed out; the server stored it just before the pull's time
};

} // namespace

Q_DECLARE_METATYPE(Story)

class TestSyncSettle : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::ServerFixture> m_fx;
    std::shared_ptr<SyncRepository> m_sync;
    std::unique_ptr<test::FixedClock> m_clock;

    FullSyncResult sync()
    {
        const FullSyncResult result = test::runTask(m_sync->syncFarm(QStringLiteral("f1")));
        m_clock->advanceSecs(60);
        return result;
    }

private Q_SLOTS:
    void init()
    {
        m_clock = std::make_unique<test::FixedClock>(QDateTime(QDate(2026, 12, 10), QTime(9, 0), Qt::UTC));
        m_fx = std::make_unique<test::ServerFixture>();
        QVERIFY(m_fx->ready());
        m_fx->secure.values.insert(TokenStore::kAccessKey, QStringLiteral("A1"));
        m_fx->secure.values.insert(TokenStore::kRefreshKey, QStringLiteral("R1"));
        m_sync = std::make_shared<SyncRepository>(m_fx->api, m_fx->db);
        m_fx->db->listFarms();
    }

    void cleanup()
    {
        m_sync.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // No record is lost, no older values are sent over newer ones, no
    // queued edit is dropped and nothing is sent for ever: by the end every
    // record is on the server once, as the last change made anywhere left
    // it, the local copy is the server's, and the queue is empty.
    void theQueueSettlesOnTheServersDataAlone_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<Story>("story");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<qint64>("skew");

        QTest::newRow("expense, id existed and was deleted")
            << "farm_expense" << Story::RefusedNotStored
            << R"({"id":["A record with this id already existed and was deleted."]})" << qint64(0);
        QTest::newRow("supply event, only a draft exists")
            << "feed_supply_event" << Story::RefusedNotStored
            << R"({"id":["Não há registro com este id; já existe apenas um rascunho."]})" << qint64(0);
        QTest::newRow("transaction, id must already exist")
            << "livestock_transaction" << Story::RefusedNotStored
            << R"({"id":["This id must already exist in the registry."]})" << qint64(0);
        QTest::newRow("expense, already exists in words") << "farm_expense" << Story::RefusedNotStored
                                                          << R"({"id":["registro com este id já existe."]})" << qint64(0);
        for (const char *entity : {"cattle", "module"}) {
            for (const qint64 skew : {qint64(0), qint64(300), qint64(-300)})
                QTest::addRow("%s edited on another device, clock %+lld s", entity, skew)
                    << entity << Story::AnswerLostEditedThere << QString() << skew;
        }
        for (const qint64 skew : {qint64(0), qint64(300), qint64(-300)})
            QTest::addRow("animal renamed offline, clock %+lld s", skew)
                << "cattle" << Story::OfflineEditsAnswerLost << QString() << skew;
        for (const char *entity : {"farm_expense", "cattle"})
            QTest::addRow("%s stored while a pull ran", entity)
                << entity << Story::StoredWhilePulling << QString() << qint64(0);
    }

    void theQueueSettlesOnTheServersDataAlone()
    {
        QFETCH(QString, entity);
        QFETCH(Story, story);
        QFETCH(QString, refusal);
        QFETCH(qint64, skew);
        StoringServer server(m_fx->server, skew);
        const StoringServer::Kind &kind = StoringServer::kindOf(entity);
        auto cattle = std::make_shared<cattle::CattleRepository>(m_fx->db, media::PhotoStore());

        // The record, made here, and its create queued.
        QString id = QStringLiteral("x1");
        QString expectedName; // the name the record must end with, where it has one
        if (entity == QLatin1String("cattle")) {
            cattle::NewCattle born;
            born.farmId = QStringLiteral("f1");
            born.name = QStringLiteral("Mimosa");
            born.sex = QStringLiteral("F");
            born.status = QStringLiteral("active");
            id = test::runTask(cattle->createLocal(born)).id;
            expectedName = born.name;
        } else {
            Json payload = kind.payload;
            payload["id"] = id.toStdString();
            if (entity == QLatin1String("module")) {
                m_fx->db->upsertModule(db::ModulesCompanion{.id = id, .farmId = QStringLiteral("f1"),
                                                            .name = QStringLiteral("Módulo Sul")});
                expectedName = QStringLiteral("Módulo Sul");
            }
            m_fx->db->enqueue(Clock::current().nowUtc(), entity, id, QStringLiteral("f1"), QStringLiteral("create"),
                              payload);
        }
        const auto renameHere = [&](const QString &name) {
            cattle::CattleChanges changes;
            changes.name = name;
            test::runTask(cattle->updateLocal(*m_fx->db->getCattle(id), changes));
            m_clock->advanceSecs(20);
        };

        switch (story) {
        case Story::RefusedNotStored: {
            server.refuseNext(refusal);
            const FullSyncResult first = sync();
            // Not on the server: the entry waits, and the push says it failed.
            QVERIFY(!server.holds(id));
            QCOMPARE(first.push.pushed, 0);
            QCOMPARE(first.push.failed, 1);
            QCOMPARE(m_fx->db->pendingQueue().size(), 1);
            const FullSyncResult second = sync();
            QCOMPARE(second.push.pushed, 1);
            break;
        }
        case Story::AnswerLostEditedThere: {
            server.loseNextAnswer();
            // Its answer lost, then found on the server by the pull: sent.
            const FullSyncResult first = sync();
            QCOMPARE(first.push.failed, 0);
            QCOMPARE(first.push.pushed, 1);
            QCOMPARE(first.push.errors, QStringList());
            QVERIFY(server.holds(id));
            server.editElsewhere(id, "name", "Mudado no escritório");
            expectedName = QStringLiteral("Mudado no escritório");
            m_clock->advanceSecs(60);
            sync();
            break;
        }
        case Story::OfflineEditsAnswerLost:
            // A sync whose pull fails, as the link drops.
            server.loseNextAnswer();
            server.failNextPull();
            QVERIFY_THROWS_EXCEPTION(SyncException, test::runTask(m_sync->syncFarm(QStringLiteral("f1"))));
            QVERIFY(server.holds(id));
            // The create may be on the server: the renames queue after it,
            // as one update, the later name winning.
            renameHere(QStringLiteral("Estrela"));
            renameHere(QStringLiteral("Estrela Dalva"));
            expectedName = QStringLiteral("Estrela Dalva");
            QCOMPARE(m_fx->db->pendingQueue().size(), 2);
            // Refused as the duplicate it is; the pull settles it, and so
            // it counts as sent; the rename, held behind it, goes at the
            // next sync, and counts as failed, as the pending count says.
            QCOMPARE(sync().push.failed, 1);
            QCOMPARE(QString::fromStdString(server.record(id).value("name", std::string())), QStringLiteral("Mimosa"));
            sync();
            break;
        case Story::StoredWhilePulling: {
            server.dropNext();
            QCOMPARE(sync().push.failed, 1);
            QVERIFY(!server.holds(id));
            Json record = entity == QLatin1String("cattle")
                ? Json{{"id", id.toStdString()}, {"farm", "f1"}, {"name", "Mimosa"}, {"sex", "F"}, {"status", "active"}}
                : kind.payload;
            record["id"] = id.toStdString();
            server.storeJustBeforeLastPull(entity, id, record);
            // Refused as the duplicate it is; the pull must find the record
            // behind its own last time, and so it counts as sent.
            const FullSyncResult found = sync();
            QCOMPARE(found.push.failed, 0);
            QCOMPARE(found.push.pushed, 1);
            break;
        }
        }

        // Settled: nothing waits, and a further sync sends nothing.
        const QList<db::SyncQueueRow> left = m_fx->db->pendingQueue();
        QVERIFY2(left.isEmpty(), qPrintable(left.isEmpty() ? QString() : left.first().op + u' ' + left.first().entity
                                                                            + u": " + left.first().lastError.value_or(QString())));
        const int creates = server.creates();
        const FullSyncResult last = sync();
        QCOMPARE(last.push.pushed + last.push.failed, 0);
        QCOMPARE(server.creates(), creates);

        // On the server once, with the last change made anywhere.
        QCOMPARE(server.timesStored(id), 1);
        if (!expectedName.isEmpty()) {
            QCOMPARE(QString::fromStdString(server.record(id).value("name", std::string())), expectedName);
            const QString local = entity == QLatin1String("cattle") ? m_fx->db->getCattle(id)->name
                                                                    : m_fx->db->getModule(id)->name;
            QCOMPARE(local, expectedName);
        }
        if (entity == QLatin1String("cattle"))
            QVERIFY(!m_fx->db->getCattle(id)->dirty);
    }
};

QTEST_GUILESS_MAIN(TestSyncSettle)
#include "tst_sync_settle.moc"
