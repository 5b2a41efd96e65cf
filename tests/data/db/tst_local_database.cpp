#include "data/db/local_database.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/temp_data_root.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::db;

class TestLocalDatabase : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataRoot> m_root;
    std::unique_ptr<test::RecordingSleeper> m_sleeper;

    QStringList filesInDataFolder() const
    {
        return QDir(m_root->dataFolder()).entryList(QDir::Files, QDir::Name);
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        m_sleeper = std::make_unique<test::RecordingSleeper>();
    }

    void cleanup()
    {
        test::runTask(LocalDatabase::disposeInstance());
        m_sleeper.reset();
        m_root.reset();
    }

    // Runs first: no user has been opened in this process yet.
    void instanceBeforeSignInUsesTheSharedFile()
    {
        QCOMPARE(LocalDatabase::currentUserKey(), QString());
        QCOMPARE(LocalDatabase::photosDirectory(), m_root->filePath(QStringLiteral("photos/_default")));
        QVERIFY(QFileInfo(LocalDatabase::photosDirectory()).isDir());

        auto database = LocalDatabase::instance();
        QCOMPARE(LocalDatabase::instance(), database);
        QVERIFY(!QFile::exists(m_root->filePath(QStringLiteral("bovira_local.sqlite"))));
        QVERIFY(database->listFarms().isEmpty());
        QVERIFY(QFile::exists(m_root->filePath(QStringLiteral("bovira_local.sqlite"))));
    }

    void userKey_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("key");
        QTest::newRow("accents and signs") << QStringLiteral("  Retiro Ação+2  ") << QStringLiteral("retiro_a_o_2");
        QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral("user");
        QTest::newRow("signs only") << QStringLiteral("***") << QStringLiteral("_");
        QTest::newRow("accented capital") << QStringLiteral("ÁRVORE") << QStringLiteral("_rvore");
        QTest::newRow("kept signs") << QStringLiteral("a.b_c-d") << QStringLiteral("a.b_c-d");
        QTest::newRow("astral character") << QStringLiteral("x🐄y") << QStringLiteral("x_y");
        QTest::newRow("60 letters") << QString(60, QLatin1Char('A')) << QString(48, QLatin1Char('a'));
        QTest::newRow("48 letters") << QString(48, QLatin1Char('b')) << QString(48, QLatin1Char('b'));
        QTest::newRow("49 letters") << QString(49, QLatin1Char('c')) << QString(48, QLatin1Char('c'));
    }

    void userKey()
    {
        QFETCH(QString, raw);
        QFETCH(QString, key);
        QCOMPARE(LocalDatabase::userKey(raw), key);
    }

    void filesOfAKey()
    {
        QCOMPARE(LocalDatabase::databaseFile(QString()), m_root->filePath(QStringLiteral("bovira_local.sqlite")));
        QCOMPARE(LocalDatabase::databaseFile(QStringLiteral("ana")), m_root->filePath(QStringLiteral("bovira_user_ana.sqlite")));
        QVERIFY(!QFile::exists(LocalDatabase::databaseFile(QStringLiteral("ana"))));

        test::runTask(LocalDatabase::openForUser(QStringLiteral(" Ana ")));
        QCOMPARE(LocalDatabase::currentUserKey(), QStringLiteral("ana"));
        QCOMPARE(LocalDatabase::currentDatabaseFile(), m_root->filePath(QStringLiteral("bovira_user_ana.sqlite")));
        QCOMPARE(LocalDatabase::photosDirectory(), m_root->filePath(QStringLiteral("photos/ana")));

        // A key of dots must not name a folder above the photo folder.
        test::runTask(LocalDatabase::openForUser(QStringLiteral("..")));
        QCOMPARE(LocalDatabase::photosDirectory(), m_root->filePath(QStringLiteral("photos/__")));
    }

    void openForUserKeepsReopensOrSwitches()
    {
        auto first = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana")));
        first->upsertFarm(FarmsCompanion{.id = QStringLiteral("f1"), .name = QStringLiteral("Boa")});
        m_sleeper->clear();

        auto same = test::runTask(LocalDatabase::openForUser(QStringLiteral("ANA")));
        QCOMPARE(same, first);
        QVERIFY(!first->isClosed());
        QVERIFY(m_sleeper->waitsMs().isEmpty());

        auto forced = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana"), true));
        QVERIFY(forced != first);
        QVERIFY(first->isClosed());
        QCOMPARE(m_sleeper->waitsMs(), QList<int>({150}));
        QCOMPARE(forced->listFarms().size(), 1); // the same file

        const QString anaFile = LocalDatabase::currentDatabaseFile();
        QFile file(anaFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        auto other = test::runTask(LocalDatabase::openForUser(QStringLiteral("bia")));
        QVERIFY(forced->isClosed());
        QVERIFY(other->listFarms().isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QVERIFY_THROWS_EXCEPTION(DatabaseException, forced->listFarms());
    }

    void disposeKeepsTheUserKey()
    {
        test::runTask(LocalDatabase::openForUser(QStringLiteral("carla")));
        test::runTask(LocalDatabase::disposeInstance());
        m_sleeper->clear();
        test::runTask(LocalDatabase::disposeInstance());
        QCOMPARE(m_sleeper->waitsMs(), QList<int>({50}));

        QCOMPARE(LocalDatabase::currentUserKey(), QStringLiteral("carla"));
        LocalDatabase::instance()->listFarms();
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_carla.sqlite"}));
    }

    void closingAnUnusedDatabaseCreatesNoFile()
    {
        test::runTask(LocalDatabase::openForUser(QStringLiteral("dora")));
        test::runTask(LocalDatabase::disposeInstance());
        QVERIFY(filesInDataFolder().isEmpty());
    }

    void reopenWritableProvesTheFile()
    {
        test::runTask(LocalDatabase::openForUser(QStringLiteral("edu")));
        m_sleeper->clear();
        auto database = test::runTask(LocalDatabase::reopenWritableForUser(QStringLiteral("Edu")));
        QCOMPARE(LocalDatabase::instance(), database);
        QCOMPARE(m_sleeper->waitsMs(), QList<int>({150, 200}));
        const QList<SqlRow> probe = database->customSelect(
            QStringLiteral("SELECT name FROM sqlite_master WHERE name = '_restore_probe'"));
        QVERIFY(probe.isEmpty());
    }

    void reopenWritableGivesUpAfterFourAttempts()
    {
        QDir().mkpath(m_root->dataFolder());
        QFile file(LocalDatabase::databaseFile(QStringLiteral("fabi")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        m_sleeper->clear();

        try {
            test::runTask(LocalDatabase::reopenWritableForUser(QStringLiteral("fabi")));
            QFAIL("reopening a file that is not a database should fail");
        } catch (const StateError &error) {
            const QString prefix = QStringLiteral(
                "SQLite não ficou gravável após restore (tente fechar o app e abrir de novo). ");
            QVERIFY2(error.message().startsWith(prefix), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("not a database")), qPrintable(error.message()));
        }
        QList<int> attemptWaits;
        for (int wait : m_sleeper->waitsMs()) {
            if (wait >= 200)
                attemptWaits << wait;
        }
        QCOMPARE(attemptWaits, QList<int>({200, 350, 500, 650}));
        QCOMPARE(LocalDatabase::currentUserKey(), QStringLiteral("fabi"));
        QCOMPARE(file.size(), qint64(4096));
    }

    void openingAndClosingRunOneAtATime()
    {
        // A sleeper that really yields to the event loop, noting when each wait
        // begins and ends.
        QStringList events;
        LocalDatabase::setSleeper([&events](std::chrono::milliseconds duration) -> QCoro::Task<> {
            events << QStringLiteral("+%1").arg(duration.count());
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            events << QStringLiteral("-%1").arg(duration.count());
        });
        auto open = test::runTask(LocalDatabase::openForUser(QStringLiteral("gil")));
        open->listFarms();
        events.clear();

        auto closing = LocalDatabase::disposeInstance();
        auto reopening = LocalDatabase::openForUser(QStringLiteral("gil"));
        auto reopened = test::runTask(std::move(reopening));
        test::runTask(std::move(closing));
        QCOMPARE(events, QStringList({"+150", "-150", "+50", "-50"}));
        QVERIFY(reopened != open);
        QVERIFY(open->isClosed());
        QVERIFY(reopened->listFarms().isEmpty());
        LocalDatabase::setSleeper({});
    }
};

QTEST_GUILESS_MAIN(TestLocalDatabase)
#include "tst_local_database.moc"
