#include "app/data_folder_claim.h"
#include "data/db/data_folder_files.h"
#include "data/db/data_folder_lock.h"
#include "support/temp_data_root.h"
#include "util/bovira_paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTextStream>

#include <memory>

using namespace bovira;

namespace {

// The other process: "hold" plays a running application (it takes the data
// folder and keeps it until its input closes), "claim" a second start (it
// says what it got and ends).
const char *const kModeVariable = "BOVIRA_CLAIM_CHILD";
const char *const kDocumentsVariable = "BOVIRA_CLAIM_DOCUMENTS";
const char *const kSettingsVariable = "BOVIRA_CLAIM_SETTINGS";
const char *const kDeviceVariable = "BOVIRA_CLAIM_DEVICE_LANGUAGE";
constexpr int kRefused = 3;
constexpr int kChildTimeoutMs = 60000;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Everything below `root`, hidden files and links included: each folder by
// its path, each file by its path with its size, modification time and a
// digest of its bytes.
QMap<QString, QString> stateOf(const QString &root)
{
    QMap<QString, QString> state;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString path = QDir(root).relativeFilePath(entry.filePath());
        if (entry.isDir() && !entry.isSymLink()) {
            state.insert(path, QStringLiteral("folder"));
            continue;
        }
        QFile file(entry.filePath());
        QByteArray digest;
        if (file.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        state.insert(path, QString::number(entry.size()) + QLatin1Char(' ')
                               + QString::number(entry.lastModified().toMSecsSinceEpoch()) + QLatin1Char(' ')
                               + QString::fromLatin1(digest));
    }
    return state;
}

// A data folder in the middle of a restore and of an export of the running
// application: everything that a tidying or a roll-back would touch.
void writeWorkInProgress(const QString &data)
{
    const QDir folder(data);
    writeFile(folder.filePath(QStringLiteral("bovira_user_ana.sqlite")), "the restored database");
    writeFile(folder.filePath(QStringLiteral("bovira_user_ana.sqlite") + db::scratch::kAsideSuffix), "the previous one");
    writeFile(folder.filePath(QStringLiteral("bovira_user_ana.sqlite-journal")), "its journal");
    const QString staging = db::scratch::kStagingPrefix + QStringLiteral("abc123");
    writeFile(folder.filePath(staging + QStringLiteral("/previous/c1.jpg")), "the previous photo");
    QDir().mkpath(folder.filePath(staging + QStringLiteral("/media")));
    writeFile(folder.filePath(QStringLiteral("photos/ana/c1.jpg")), "the restored photo");
    writeFile(folder.filePath(QStringLiteral("photos/ana/c2.0a1b2c3d.jpg")), "a photo being written");
    writeFile(folder.filePath(QStringLiteral("bovira_user_ana.sqlite") + db::RestoreJournal::kSuffix),
              "{\"database\":\"bovira_user_ana.sqlite\",\"photos\":\"photos/ana\",\"staging\":\"" + staging.toUtf8()
                  + "\",\"previous_database\":[\"\"],\"photos_placed\":[\"c1.jpg\"],\"photos_replaced\":[\"c1.jpg\"]}");
    writeFile(folder.filePath(db::scratch::kSnapshotPrefix + QStringLiteral("e1.sqlite")), "an export's copy");
    writeFile(folder.filePath(QStringLiteral("exports/_restore_1700000000000.hbx")), "the archive being restored");
}

} // namespace

class TestDataFolderClaim : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataRoot> m_root;
    // The running application, when a test starts one.
    std::unique_ptr<QProcess> m_holder;

    QString settingsPath() const { return QDir(m_root->documents()).filePath(QStringLiteral("settings.ini")); }

    void configure(QProcess &process, const QString &mode, const QString &deviceLanguage) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kModeVariable), mode);
        environment.insert(QLatin1String(kDocumentsVariable), m_root->documents());
        environment.insert(QLatin1String(kSettingsVariable), settingsPath());
        environment.insert(QLatin1String(kDeviceVariable), deviceLanguage);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setProgram(QCoreApplication::applicationFilePath());
    }

    // Starts the running application and waits until it holds the folder.
    void startHolder()
    {
        m_holder = std::make_unique<QProcess>();
        configure(*m_holder, QStringLiteral("hold"), QStringLiteral("pt-BR"));
        m_holder->start();
        QVERIFY(m_holder->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_holder->canReadLine() || m_holder->state() == QProcess::NotRunning, kChildTimeoutMs);
        QCOMPARE(m_holder->readLine(), QByteArray("held\n"));
    }

    // Runs a second start to its end; gives its exit code and what it said.
    std::pair<int, QString> secondStart(const QString &deviceLanguage = QStringLiteral("pt-BR"))
    {
        QProcess claimer;
        configure(claimer, QStringLiteral("claim"), deviceLanguage);
        claimer.start();
        if (!claimer.waitForStarted() || !claimer.waitForFinished(kChildTimeoutMs)
            || claimer.exitStatus() != QProcess::NormalExit)
            return {-1, QString::fromUtf8(claimer.readAllStandardError())};
        return {claimer.exitCode(), QString::fromUtf8(claimer.readAllStandardOutput())};
    }

private Q_SLOTS:
    void init()
    {
        // The test process is only the one that looks: the running
        // application is another process.
        m_root = std::make_unique<test::TempDataRoot>(test::TempDataRoot::Lock::NotHeld);
        QVERIFY(QDir().mkpath(m_root->dataFolder()));
    }

    void cleanup()
    {
        if (m_holder) {
            m_holder->kill();
            m_holder->waitForFinished();
            m_holder.reset();
        }
        m_root.reset();
    }

    // A second start while the application runs: it says, in the interface
    // language, that Bovira is already open, and leaves every file as it
    // was, the running restore's journal and scratch files among them.
    void aSecondStartTellsAndTouchesNothing_data()
    {
        QTest::addColumn<QString>("chosen"); // empty: no language chosen
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("told");
        const QString portuguese = QStringLiteral("O Bovira já está aberto neste computador. Use a janela que já está aberta.");
        const QString spanish = QStringLiteral("Bovira ya está abierto en esta computadora. Usa la ventana que ya está abierta.");
        const QString english = QStringLiteral("Bovira is already open on this computer. Use the window that is already open.");
        QTest::newRow("Portuguese chosen") << "pt-BR" << "en" << portuguese;
        QTest::newRow("Spanish chosen") << "es" << "pt-BR" << spanish;
        QTest::newRow("English chosen") << "en" << "es" << english;
        QTest::newRow("nothing chosen, a Spanish system") << "" << "es" << spanish;
        QTest::newRow("nothing chosen, an English system") << "" << "en" << english;
    }

    void aSecondStartTellsAndTouchesNothing()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, device);
        QFETCH(QString, told);
        {
            QSettings settings(settingsPath(), QSettings::IniFormat);
            if (!chosen.isEmpty())
                settings.setValue(QStringLiteral("bovira-locale"), chosen);
            settings.setValue(QStringLiteral("bovira-theme"), QStringLiteral("dark"));
        }
        startHolder();
        writeWorkInProgress(m_root->dataFolder());
        const QMap<QString, QString> before = stateOf(m_root->documents());

        const auto [code, said] = secondStart(device);
        QCOMPARE(said, told);
        QCOMPARE(code, kRefused);
        QCOMPARE(stateOf(m_root->documents()), before);
        QVERIFY(!db::DataFolderLock::holds(m_root->dataFolder()));

        // The running application ends; the next start takes the folder.
        m_holder->closeWriteChannel();
        QVERIFY(m_holder->waitForFinished(kChildTimeoutMs));
        QCOMPARE(m_holder->exitCode(), 0);
        const auto [next, nextSaid] = secondStart(device);
        QCOMPARE(nextSaid, QStringLiteral("held\n"));
        QCOMPARE(next, 0);
    }

    // A run that ended, even killed without a word, leaves no lock that
    // keeps the next start out.
    void theLockOfARunThatEndedIsTakenOver_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("ended") << false;
        QTest::newRow("killed") << true;
    }

    void theLockOfARunThatEndedIsTakenOver()
    {
        QFETCH(bool, killed);
        startHolder();
        QCOMPARE(secondStart().first, kRefused);
        if (killed) {
            m_holder->kill(); // SIGKILL: the lock file stays behind
            QVERIFY(m_holder->waitForFinished(kChildTimeoutMs));
            QVERIFY(QFileInfo::exists(QDir(m_root->dataFolder()).filePath(db::DataFolderLock::kFileName)));
        } else {
            m_holder->closeWriteChannel();
            QVERIFY(m_holder->waitForFinished(kChildTimeoutMs));
        }
        QCOMPARE(secondStart(), std::make_pair(0, QStringLiteral("held\n")));
        db::DataFolderLock::Attempt attempt = db::DataFolderLock::tryHold(m_root->dataFolder());
        QCOMPARE(attempt.outcome, db::DataFolderLock::Outcome::Held);
        QVERIFY(attempt.lock);
    }

    // The folder is known as held however its path is spelt, and only while
    // the lock lives; a second lock of the same process is refused too.
    void holdsKnowsTheFolderByAnyPath()
    {
        const QString data = m_root->dataFolder();
        const QString link = QDir(m_root->documents()).filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(data, link));
        QVERIFY(!db::DataFolderLock::holds(data));
        {
            db::DataFolderLock::Attempt attempt = db::DataFolderLock::tryHold(data + QStringLiteral("/"));
            QCOMPARE(attempt.outcome, db::DataFolderLock::Outcome::Held);
            const QStringList spellings{data, data + QStringLiteral("/."), link,
                                        QDir(m_root->documents()).filePath(QStringLiteral("Bovira/../Bovira"))};
            for (const QString &path : spellings)
                QVERIFY2(db::DataFolderLock::holds(path), qPrintable(path));
            QVERIFY(!db::DataFolderLock::holds(m_root->documents()));
            db::DataFolderLock::Attempt again = db::DataFolderLock::tryHold(link);
            QCOMPARE(again.outcome, db::DataFolderLock::Outcome::HeldByAnother);
            QVERIFY(!again.lock);
        }
        QVERIFY(!db::DataFolderLock::holds(data));
        QVERIFY(!QFileInfo::exists(QDir(data).filePath(db::DataFolderLock::kFileName)));
    }

    // A data folder that cannot be made is said so, in the interface
    // language, and nothing is held.
    void aFolderThatCannotBeUsedIsSaidSo_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("start");
        QTest::newRow("Portuguese") << "pt-BR" << "Não foi possível usar a pasta de dados do Bovira: ";
        QTest::newRow("Spanish") << "es" << "No se pudo usar la carpeta de datos de Bovira: ";
        QTest::newRow("English") << "en" << "Could not use the Bovira data folder: ";
    }

    void aFolderThatCannotBeUsedIsSaidSo()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, start);
        // Documents is a file: no folder can be made in it.
        const QString documents = QDir(m_root->documents()).filePath(QStringLiteral("a file"));
        writeFile(documents, "x");
        BoviraPaths::setDocumentsDirectory(documents);
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("bovira-locale"), chosen);
        const DataFolderClaim claim = claimDataFolder(settings, [] { return QStringLiteral("pt-BR"); });
        QVERIFY(!claim.lock);
        QVERIFY2(claim.refusal.startsWith(start), qPrintable(claim.refusal));
        QVERIFY2(claim.refusal.size() > start.size(), qPrintable(claim.refusal));
    }
};

// The other process of the tests above (see kModeVariable).
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Bovira"));
    QCoreApplication::setOrganizationName(QStringLiteral("Bovira"));
    BoviraPaths::setDocumentsDirectory(qEnvironmentVariable(kDocumentsVariable));
    QSettings settings(qEnvironmentVariable(kSettingsVariable), QSettings::IniFormat);
    const QString device = qEnvironmentVariable(kDeviceVariable);
    const DataFolderClaim claim = claimDataFolder(settings, [&device] { return device; });
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    if (!claim.lock) {
        out.write(claim.refusal.toUtf8());
        return kRefused;
    }
    out.write("held\n");
    out.flush(); // the test waits for it
    if (qEnvironmentVariable(kModeVariable) == QLatin1String("hold")) {
        // Runs until the test closes its input (or kills it).
        QFile in;
        if (in.open(stdin, QIODevice::ReadOnly))
            in.readAll();
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kModeVariable))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestDataFolderClaim test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_data_folder_claim.moc"
