#include "data/db/local_database.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/temp_data_root.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QElapsedTimer>
#include <QtEndian>

#include <memory>
#include <atomic>
#include <thread>

#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bovira;
using namespace bovira::db;

namespace {

// A file system layer over SQLite's own that counts the syncs asked of it,
// apart for the thread that opened it (the interface thread of a test) and
// for every other thread, and the reads of the thread that opened it.
class SyncCountingVfs
{
public:
    SyncCountingVfs()
        : m_owner(std::this_thread::get_id())
    {
        s_self = this;
        // Stands in for the layer the database's connections ask for by
        // name: registered under the same name, it is found first.
        m_real = sqlite3_vfs_find(db::processLocalVfs());
        m_vfs = *m_real;
        m_vfs.szOsFile = int(sizeof(File)) + m_real->szOsFile;
        m_vfs.xOpen = &SyncCountingVfs::open;
        m_isDefault = db::processLocalVfs() == nullptr;
        sqlite3_vfs_register(&m_vfs, m_isDefault);
    }
    ~SyncCountingVfs()
    {
        sqlite3_vfs_unregister(&m_vfs);
        if (m_isDefault)
            sqlite3_vfs_register(m_real, 1);
        s_self = nullptr;
    }

    int onOwnerThread() const { return m_ownerSyncs; }
    int elsewhere() const { return m_otherSyncs; }
    int readsOnOwnerThread() const { return m_ownerReads; }
    void reset()
    {
        m_ownerSyncs = 0;
        m_otherSyncs = 0;
        m_ownerReads = 0;
    }

private:
    struct File
    {
        sqlite3_file base;
        sqlite3_file *real;
    };

    static sqlite3_file *realOf(sqlite3_file *file) { return reinterpret_cast<File *>(file)->real; }

    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *wrapper = reinterpret_cast<File *>(file);
        wrapper->real = reinterpret_cast<sqlite3_file *>(wrapper + 1);
        wrapper->base.pMethods = nullptr;
        const int rc = s_self->m_real->xOpen(s_self->m_real, name, wrapper->real, flags, outFlags);
        if (wrapper->real->pMethods) {
            s_self->m_methods = *wrapper->real->pMethods;
            s_self->m_methods.xClose = [](sqlite3_file *f) { return realOf(f)->pMethods->xClose(realOf(f)); };
            s_self->m_methods.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
                if (std::this_thread::get_id() == s_self->m_owner)
                    ++s_self->m_ownerReads;
                return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
            };
            s_self->m_methods.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
                return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
            };
            s_self->m_methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 n) {
                return realOf(f)->pMethods->xTruncate(realOf(f), n);
            };
            s_self->m_methods.xSync = [](sqlite3_file *f, int flags) {
                if (std::this_thread::get_id() == s_self->m_owner)
                    ++s_self->m_ownerSyncs;
                else
                    ++s_self->m_otherSyncs;
                return realOf(f)->pMethods->xSync(realOf(f), flags);
            };
            s_self->m_methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) {
                return realOf(f)->pMethods->xFileSize(realOf(f), n);
            };
            s_self->m_methods.xLock = [](sqlite3_file *f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); };
            s_self->m_methods.xUnlock = [](sqlite3_file *f, int l) {
                return realOf(f)->pMethods->xUnlock(realOf(f), l);
            };
            s_self->m_methods.xCheckReservedLock = [](sqlite3_file *f, int *r) {
                return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r);
            };
            s_self->m_methods.xFileControl = [](sqlite3_file *f, int op, void *a) {
                return realOf(f)->pMethods->xFileControl(realOf(f), op, a);
            };
            s_self->m_methods.xSectorSize = [](sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); };
            s_self->m_methods.xDeviceCharacteristics = [](sqlite3_file *f) {
                return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
            };
            s_self->m_methods.xShmMap = [](sqlite3_file *f, int i, int size, int extend, void volatile **p) {
                return realOf(f)->pMethods->xShmMap(realOf(f), i, size, extend, p);
            };
            s_self->m_methods.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) {
                return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
            };
            s_self->m_methods.xShmBarrier = [](sqlite3_file *f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); };
            s_self->m_methods.xShmUnmap = [](sqlite3_file *f, int remove) {
                return realOf(f)->pMethods->xShmUnmap(realOf(f), remove);
            };
            s_self->m_methods.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
                return realOf(f)->pMethods->xFetch(realOf(f), o, n, p);
            };
            s_self->m_methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
                return realOf(f)->pMethods->xUnfetch(realOf(f), o, p);
            };
            wrapper->base.pMethods = &s_self->m_methods;
        }
        return rc;
    }

    static inline SyncCountingVfs *s_self = nullptr;
    std::thread::id m_owner;
    sqlite3_vfs *m_real = nullptr;
    sqlite3_vfs m_vfs{};
    bool m_isDefault = false;
    sqlite3_io_methods m_methods{};
    std::atomic<int> m_ownerSyncs{0};
    std::atomic<int> m_otherSyncs{0};
    std::atomic<int> m_ownerReads{0};
};

} // namespace

class TestLocalDatabase : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataRoot> m_root;
    std::unique_ptr<test::RecordingSleeper> m_sleeper;

    QStringList filesInDataFolder() const
    {
        QStringList names = QDir(m_root->dataFolder()).entryList(QDir::Files, QDir::Name);
        // The write-ahead log and its index lie beside a database while it is open.
        names.removeIf([all = names](const QString &name) {
            return (name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")))
                && all.contains(name.chopped(4));
        });
        return names;
    }

    static FarmsCompanion farmNamed(const QString &id, const QString &name)
    {
        FarmsCompanion farm;
        farm.id = id;
        farm.name = name;
        return farm;
    }

    // The header's write and read versions: 1 for a rollback journal, 2 for
    // a write-ahead log.
    static QByteArray headerVersions(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.read(20).mid(18) : QByteArray();
    }

    // How many times the write-ahead log was started again from its
    // beginning: the checkpoint sequence in its header.
    static quint32 logStarts(const QString &databaseFile)
    {
        QFile file(databaseFile + QStringLiteral("-wal"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray header = file.read(16);
        return header.size() < 16 ? 0 : qFromBigEndian<quint32>(header.constData() + 12);
    }

    static QByteArray fileContents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static bool recordOwner(const QString &key, const QString &userName)
    {
        QDir().mkpath(QFileInfo(LocalDatabase::ownerFile(key)).absolutePath());
        QFile file(LocalDatabase::ownerFile(key));
        return file.open(QIODevice::WriteOnly) && file.write(userName.toUtf8()) >= 0;
    }

    static QStringList farmIds(AppDatabase &database)
    {
        QStringList ids;
        for (const FarmRow &farm : database.listFarms())
            ids << farm.id;
        ids.sort();
        return ids;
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

    // Each step signs a user in, checks the files it gets and the farms it
    // sees (those written by earlier steps on the same key), then writes one.
    void accountsSharingAKeyGetFilesOfTheirOwn_data()
    {
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QStringList>("keys");
        const QString a48(48, QLatin1Char('a'));
        QTest::newRow("two names of one key")
            << QStringList{"a+b@x.com", "a_b@x.com"} << QStringList{"a_b_x.com", "a_b_x.com_b6ee04c797"};
        QTest::newRow("equal in the first 48 characters")
            << QStringList{a48 + "1", a48 + "2"} << QStringList{a48, a48 + "_adbcc279e3"};
        QTest::newRow("one owner in other cases and blanks")
            << QStringList{"Ana", " ana ", "ANA"} << QStringList{"ana", "ana", "ana"};
        QTest::newRow("the second account in other cases")
            << QStringList{"a+b@x.com", "A_B@x.com", " a_b@X.COM "}
            << QStringList{"a_b_x.com", "a_b_x.com_b6ee04c797", "a_b_x.com_b6ee04c797"};
        QTest::newRow("back and forth") << QStringList{"a+b", "a_b", "a+b", "a_b"}
                                        << QStringList{"a_b", "a_b_648fa9b31b", "a_b", "a_b_648fa9b31b"};
        QTest::newRow("three names of one key")
            << QStringList{"a+b", "a_b", "a b"} << QStringList{"a_b", "a_b_648fa9b31b", "a_b_c8687a08aa"};
    }

    void accountsSharingAKeyGetFilesOfTheirOwn()
    {
        QFETCH(QStringList, users);
        QFETCH(QStringList, keys);
        for (int i = 0; i < users.size(); ++i) {
            const QString &key = keys[i];
            auto database = test::runTask(LocalDatabase::openForUser(users[i]));
            QCOMPARE(LocalDatabase::resolveUserKey(users[i]), key);
            QCOMPARE(LocalDatabase::currentUserKey(), key);
            QCOMPARE(LocalDatabase::currentDatabaseFile(), m_root->filePath("bovira_user_" + key + ".sqlite"));
            QCOMPARE(LocalDatabase::photosDirectory(), m_root->filePath("photos/" + key));

            QStringList expected;
            for (int j = 0; j < i; ++j) {
                if (keys[j] == key)
                    expected << QStringLiteral("f%1").arg(j);
            }
            QCOMPARE(farmIds(*database), expected);
            database->upsertFarm(FarmsCompanion{.id = QStringLiteral("f%1").arg(i), .name = users[i]});
            test::runTask(LocalDatabase::disposeInstance());
        }
        // Each key names its first user as typed, without the blanks.
        for (int i = 0; i < users.size(); ++i) {
            if (keys.indexOf(keys[i]) == i)
                QCOMPARE(fileContents(LocalDatabase::ownerFile(keys[i])), users[i].trimmed().toUtf8());
        }
    }

    // A file from before owners were recorded goes to the first user who
    // opens it and keeps its name; another name of its key gets a new file.
    void aFileWithoutOwnerGoesToItsFirstUser_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("secondKey");
        QTest::newRow("the name that is the key first") << "a_b" << "a+b" << "a_b_300273daf0";
        QTest::newRow("another name of the key first") << "A+B" << "a_b" << "a_b_648fa9b31b";
    }

    void aFileWithoutOwnerGoesToItsFirstUser()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, secondKey);
        const QString oldFile = LocalDatabase::databaseFile(QStringLiteral("a_b"));
        {
            AppDatabase old([oldFile] { return oldFile; });
            old.upsertFarm(FarmsCompanion{.id = QStringLiteral("old"), .name = QStringLiteral("Velha")});
        }
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_a_b.sqlite"}));

        auto database = test::runTask(LocalDatabase::openForUser(first));
        QCOMPARE(LocalDatabase::currentDatabaseFile(), oldFile);
        QCOMPARE(farmIds(*database), QStringList({"old"}));
        QCOMPARE(fileContents(LocalDatabase::ownerFile(QStringLiteral("a_b"))), first.toUtf8());

        database = test::runTask(LocalDatabase::openForUser(second));
        QCOMPARE(LocalDatabase::currentUserKey(), secondKey);
        QCOMPARE(farmIds(*database), QStringList());
        database.reset();

        test::runTask(LocalDatabase::disposeInstance());
        database = test::runTask(LocalDatabase::openForUser(first.toLower()));
        QCOMPARE(LocalDatabase::currentDatabaseFile(), oldFile);
        QCOMPARE(farmIds(*database), QStringList({"old"}));
        QStringList files{"bovira_user_a_b.owner", "bovira_user_a_b.sqlite", "bovira_user_" + secondKey + ".owner",
                          "bovira_user_" + secondKey + ".sqlite"};
        files.sort();
        QCOMPARE(filesInDataFolder(), files);
    }

    void resolvingReadsTheRecordedOwners_data()
    {
        QTest::addColumn<QStringList>("owners"); // key, user name, key, user name...
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("nothing recorded") << QStringList() << "a+b" << "a_b";
        QTest::newRow("recorded in other cases") << QStringList{"a_b", "A+B\n"} << " a+B " << "a_b";
        QTest::newRow("key taken") << QStringList{"a_b", "a_b"} << "a+b" << "a_b_300273daf0";
        QTest::newRow("key taken, short digest ours")
            << QStringList{"a_b", "a_b", "a_b_300273daf0", "a+b"} << "A+B" << "a_b_300273daf0";
        QTest::newRow("key and short digest taken")
            << QStringList{"a_b", "a_b", "a_b_300273daf0", "outra"} << "a+b"
            << "a_b_300273daf0bb57c239f83585d71ced54ce6b3b5fb81615abbeeb3f9cf5fae92f";
    }

    void resolvingReadsTheRecordedOwners()
    {
        QFETCH(QStringList, owners);
        QFETCH(QString, name);
        QFETCH(QString, key);
        for (qsizetype i = 0; i + 1 < owners.size(); i += 2)
            QVERIFY(recordOwner(owners[i], owners[i + 1]));
        const QStringList before = filesInDataFolder();
        QCOMPARE(LocalDatabase::resolveUserKey(name), key);
        QCOMPARE(filesInDataFolder(), before);
    }

    // A key whose owner is recorded after it was resolved, by another copy
    // of the application, is not opened.
    void aKeyClaimedMeanwhileIsLeftAlone()
    {
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("a+b")));
        QVERIFY(recordOwner(QStringLiteral("a_b"), QStringLiteral("a_b")));
        QVERIFY_THROWS_EXCEPTION(DatabaseException, database->listFarms());
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_a_b.owner"}));
        QCOMPARE(fileContents(LocalDatabase::ownerFile(QStringLiteral("a_b"))), QByteArray("a_b"));
    }

    // An owner file that records no readable name (a write cut short on a
    // full disk, zeros left by a power cut) keeps the key with its database:
    // the user finds the herd again and is written down as its owner.
    void aBrokenOwnerFileKeepsTheDatabase_data()
    {
        QTest::addColumn<QByteArray>("ownerBytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blanks") << QByteArray(" \n\t");
        QTest::newRow("zeros") << QByteArray(512, '\0');
        QTest::newRow("not utf-8") << QByteArray("\xff\xfe\x80" "ana");
    }

    void aBrokenOwnerFileKeepsTheDatabase()
    {
        QFETCH(QByteArray, ownerBytes);
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana")));
        database->upsertFarm(FarmsCompanion{.id = QStringLiteral("f1"), .name = QStringLiteral("Boa")});
        database.reset();
        test::runTask(LocalDatabase::disposeInstance());
        {
            QFile owner(LocalDatabase::ownerFile(QStringLiteral("ana")));
            QVERIFY(owner.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(owner.write(ownerBytes), ownerBytes.size());
        }

        QCOMPARE(LocalDatabase::resolveUserKey(QStringLiteral("Ana")), QStringLiteral("ana"));
        database = test::runTask(LocalDatabase::openForUser(QStringLiteral("Ana")));
        QCOMPARE(LocalDatabase::currentUserKey(), QStringLiteral("ana"));
        QCOMPARE(farmIds(*database), QStringList({"f1"}));
        QCOMPARE(fileContents(LocalDatabase::ownerFile(QStringLiteral("ana"))), QByteArray("Ana"));
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite"}));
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
        const QList<FarmRow> before = forced->listFarms();

        auto other = test::runTask(LocalDatabase::openForUser(QStringLiteral("bia")));
        QVERIFY(forced->isClosed());
        QVERIFY(other->listFarms().isEmpty());
        // Closed, Ana's file holds her rows by itself.
        QVERIFY(!QFileInfo::exists(anaFile + QStringLiteral("-wal")));
        Connection closed(anaFile);
        Statement names(closed, "SELECT id, name FROM farms;", false);
        QVERIFY(names.step());
        QCOMPARE(names.text(0), before.first().id);
        QCOMPARE(names.text(1), before.first().name);
        QVERIFY(!names.step());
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
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_carla.owner", "bovira_user_carla.sqlite"}));
    }

    // Commits go into the write-ahead log and the interface thread never
    // syncs: the worker does, and after a kill every commit is there.
    void commitsSurviveAKillWithoutWaitingForTheDisk()
    {
        const QString file = LocalDatabase::databaseFile(LocalDatabase::resolveUserKey(QStringLiteral("gil")));
        {
            auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("gil")));
            database->upsertFarm(farmNamed(QStringLiteral("f1"), QStringLiteral("Antes")));
            QCOMPARE(std::get<QString>(database->customSelect(QStringLiteral("PRAGMA journal_mode;")).first().values[0]),
                     QStringLiteral("wal"));
            // The interface thread's connection asks the disk for nothing
            // (synchronous=OFF); the keeper syncs.
            QCOMPARE(std::get<qint64>(database->customSelect(QStringLiteral("PRAGMA synchronous;")).first().values[0]),
                     0);
            QVERIFY(database->walKeeper());
            QTRY_VERIFY(database->walKeeper()->counts().syncs > 0);
            test::runTask(LocalDatabase::disposeInstance());
        }
        QCOMPARE(headerVersions(file), QByteArray("\x01\x01", 2));

        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Killed right after the commit: nothing closes, nothing syncs.
            AppDatabase database([file] { return file; });
            database.upsertFarm(farmNamed(QStringLiteral("f2"), QStringLiteral("Depois")));
            ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QVERIFY(QFileInfo(file + QStringLiteral("-wal")).size() > 0);

        auto reopened = test::runTask(LocalDatabase::openForUser(QStringLiteral("gil"), true));
        QStringList names;
        for (const FarmRow &farm : reopened->listFarms())
            names << farm.name;
        QCOMPARE(names, QStringList({"Antes", "Depois"}));
        QCOMPARE(std::get<QString>(reopened->customSelect(QStringLiteral("PRAGMA integrity_check;")).first().values[0]),
                 QStringLiteral("ok"));
        // Closing checkpoints and sets the rollback journal back, so that the
        // file is whole by itself.
        test::runTask(LocalDatabase::disposeInstance());
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_gil.owner", "bovira_user_gil.sqlite"}));
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
        QCOMPARE(headerVersions(file), QByteArray("\x01\x01", 2));
    }

    // The log's index lives in this process's memory, never in a mapped file
    // beside the database, and while the database is open the file is locked
    // against every other process: none can build an index of its own over
    // the same log.
    void theLogsIndexStaysInThisProcess()
    {
        const auto lockedElsewhere = [](const QString &file) {
            const QByteArray path = QFile::encodeName(file);
            const pid_t child = fork();
            if (child == 0) {
                // Asks the kernel, as another process, whether a reader's
                // lock on the bytes where SQLite locks its files would be
                // refused.
                const int fd = ::open(path.constData(), O_RDONLY);
                struct flock probe{};
                probe.l_type = F_RDLCK;
                probe.l_whence = SEEK_SET;
                probe.l_start = 0x40000000;
                probe.l_len = 512;
                const bool refused = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
                ::_exit(refused ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("iara")));
        const QString file = LocalDatabase::currentDatabaseFile();
        database->upsertFarm(farmNamed(QStringLiteral("f1"), QStringLiteral("Aberta")));
        // The keeper's connection shares the index.
        QTRY_VERIFY(database->walKeeper()->counts().syncs > 0);
        database->upsertFarm(farmNamed(QStringLiteral("f2"), QStringLiteral("Depois")));
        QVERIFY(QFileInfo(file + QStringLiteral("-wal")).size() > 0);
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-shm")));
        QVERIFY(lockedElsewhere(file));

        test::runTask(LocalDatabase::disposeInstance());
        QVERIFY(!lockedElsewhere(file));
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-shm")));
    }

    // Once the file is open, the interface thread asks the disk for no sync:
    // not for single commits, a long transaction in slices, its checkpoint
    // and the log's restart, a copy, nor the closing.
    void theInterfaceThreadNeverSyncs()
    {
        SyncCountingVfs vfs;
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("ivo")));
        database->upsertFarm(farmNamed(QStringLiteral("f0"), QStringLiteral("Primeira")));
        QTRY_VERIFY(database->walKeeper()->counts().syncs > 0);
        vfs.reset();

        for (int i = 1; i <= 20; ++i)
            database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(i), QStringLiteral("Fazenda %1").arg(i)));
        const QString name(200 * 1024, QLatin1Char('x'));
        int written = 0;
        test::runTask(database->transactionInSlices([&] {
            database->upsertFarm(farmNamed(QStringLiteral("g%1").arg(written), name)); // 6 MB in all
            return ++written < 30;
        }));
        // The next write after the keeper copied the whole log starts the
        // log again, writing its header: with no sync either.
        QTRY_VERIFY(database->walKeeper()->counts().wholeCheckpoints > 0);
        const quint32 starts = logStarts(LocalDatabase::currentDatabaseFile());
        database->upsertFarm(farmNamed(QStringLiteral("h"), QStringLiteral("Depois da cópia")));
        QCOMPARE(logStarts(LocalDatabase::currentDatabaseFile()), starts + 1);
        QTemporaryDir copies;
        test::runTask(database->copyTo(copies.filePath(QStringLiteral("copy.sqlite"))));
        test::runTask(LocalDatabase::disposeInstance());

        QCOMPARE(vfs.onOwnerThread(), 0);
        QVERIFY(vfs.elsewhere() >= 3); // the log's syncs, the checkpoints', the closing's
        auto reopened = test::runTask(LocalDatabase::openForUser(QStringLiteral("ivo")));
        QCOMPARE(reopened->listFarms().size(), 52);
        // Closed while the counting layer still stands under its files.
        reopened.reset();
        test::runTask(LocalDatabase::disposeInstance());
    }

    // The interface thread works from pages in its own memory: a long
    // transaction's changes reach the log slice by slice, and reading them
    // back afterwards asks nothing of the file, whatever the keeper does to
    // it meanwhile.
    void theInterfaceThreadWorksFromItsOwnPages()
    {
        SyncCountingVfs vfs;
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("jana")));
        QVERIFY(database->listFarms().isEmpty()); // the file opens at its first statement
        const QString log = LocalDatabase::currentDatabaseFile() + QStringLiteral("-wal");
        const QString name(100 * 1024, QLatin1Char('x'));
        constexpr int kRows = 50; // about 5 MB
        int written = 0;
        qint64 logAtRow40 = 0;
        test::runTask(database->transactionInSlices(
            [&] {
                database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(written), name));
                if (++written == 40)
                    logAtRow40 = QFileInfo(log).size();
                return written < kRows;
            },
            std::chrono::microseconds(0))); // a slice per row
        // The 39 rows of the slices before were in the log before the commit.
        QVERIFY2(logAtRow40 >= 39 * 100 * 1024, qPrintable(QString::number(logAtRow40)));

        QTRY_VERIFY(database->walKeeper()->counts().wholeCheckpoints > 0);
        vfs.reset();
        for (int pass = 0; pass < 2; ++pass)
            QCOMPARE(database->listFarms().size(), kRows);
        QCOMPARE(vfs.readsOnOwnerThread(), 0);
        database.reset();
        test::runTask(LocalDatabase::disposeInstance());
    }

    // A long log is checkpointed on the worker and started again from its
    // beginning by the next write: it does not grow with every write.
    void theLogStartsAgainOnceCheckpointed()
    {
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("hugo")));
        QVERIFY(database->listFarms().isEmpty()); // the file opens at its first statement
        const QString file = LocalDatabase::currentDatabaseFile();
        const QString log = file + QStringLiteral("-wal");
        qint64 largest = 0;
        for (int round = 0; round < 4; ++round) {
            const quint32 starts = logStarts(file);
            const QString name(200 * 1024, QLatin1Char(char('a' + round)));
            database->transaction([&] {
                for (int i = 0; i < 30; ++i) // about 6 MB
                    database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(i), name));
            });
            largest = std::max(largest, QFileInfo(log).size());
            if (round > 0)
                QCOMPARE(logStarts(file), starts + 1);
            const int whole = database->walKeeper()->counts().wholeCheckpoints;
            QTRY_VERIFY2(database->walKeeper()->counts().wholeCheckpoints > whole,
                         qPrintable(QStringLiteral("%1 checkpoints, log of %2 bytes")
                                        .arg(database->walKeeper()->counts().checkpoints)
                                        .arg(QFileInfo(log).size())));
        }
        // Each round's 6 MB overwrite the last round's.
        QVERIFY2(largest < 3 * 6 * 1024 * 1024 / 2, qPrintable(QString::number(largest)));
        QCOMPARE(database->listFarms().size(), 30);
        QCOMPARE(database->listFarms().first().name.right(1), QStringLiteral("d"));
    }

    // Commits in a row that never give the event loop a turn still reach
    // the keeper: it checkpoints the log meanwhile.
    void commitsWithoutATurnAreCheckpointed()
    {
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("lia")));
        const QString name(200 * 1024, QLatin1Char('x'));
        for (int round = 0; round < 2; ++round) {
            database->transaction([&] {
                for (int i = 0; i < 30; ++i) // about 6 MB
                    database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(i), name));
            });
        }
        // Waited for without running the event loop.
        QElapsedTimer waited;
        waited.start();
        while (database->walKeeper()->counts().checkpoints == 0 && waited.elapsed() < 10000)
            QThread::msleep(1);
        QVERIFY(database->walKeeper()->counts().checkpoints > 0);
    }

    // The keeper's work never breaks a transaction of the interface thread:
    // one that read before the keeper checkpointed the whole log still
    // writes and commits afterwards.
    void aCheckpointLeavesAnOpenTransactionWhole()
    {
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("iara")));
        for (int i = 0; i < 5; ++i)
            database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(i), QStringLiteral("Fazenda %1").arg(i)));
        const int whole = database->walKeeper()->counts().wholeCheckpoints;
        database->transaction([&] {
            QCOMPARE(database->listFarms().size(), 5); // the transaction reads first
            test::runTask(database->checkpoint());
            QCOMPARE(database->walKeeper()->counts().wholeCheckpoints, whole + 1);
            database->upsertFarm(farmNamed(QStringLiteral("g"), QStringLiteral("Nova")));
        });
        QCOMPARE(database->listFarms().size(), 6);
        QCOMPARE(std::get<QString>(database->customSelect(QStringLiteral("PRAGMA integrity_check;")).first().values[0]),
                 QStringLiteral("ok"));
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
