/*
 * Drives the backup page as a user would, with clicks on rows and buttons, against a database and
 * files in a fixture made anew for each data row. openPage() puts the page on a stack and swaps in
 * a service without waits and file dialogs that answer from m_savePath and m_openPath, so a test
 * sets those before the click that needs them. A test then starts an action, answers the
 * confirmations, waits for actionFinished and checks the status, farms, photos and messages.
 * fingerprint() and leftovers(), taken around a refused or failed restore, prove that it changed
 * nothing.
 */
#include "config/bovira_theme.h"
#include "data/auth/token_store.h"
#include "data/backup/backup_service.h"
#include "data/backup/local_backups.h"
#include "data/backup/restore_workflow.h"
#include "data/backup/zip_archive.h"
#include "data/db/app_database.h"
#include "data/db/data_folder_files.h"
#include "data/db/local_database.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/backup_page.h"
#include "ui/cattle_list_page.h"
#include "ui/page_routes.h"
#include "ui/settings_page.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "util/bovira_paths.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace bovira;
using namespace std::chrono_literals;

namespace {

using Entries = QList<QPair<QString, QByteArray>>;

// The moment at which the clock stands still. The 89 milliseconds matter: the manifest must give
// them back, and the status after a restore prints them as .089.
const QDateTime kNow(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);

// A missing or unreadable file gives the same empty result as an empty one. The tests compare with
// bytes that are not empty, so a match also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the missing folders above the file first. Opening with WriteOnly cuts an existing file
// to nothing, so no tail of longer old content stays behind the new bytes. The file is closed when
// the function returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Builds a ZIP in memory with just the given entries, which lets the failure tests leave one out
// or fill it with rubbish. An empty list of entries is not used here, because
// failedRestoreChangesNothing() reads empty bytes as "export ana's data instead".
QByteArray makeArchive(const Entries &entries)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    backup::ZipWriter zip(&buffer);
    for (const auto &[name, bytes] : entries)
        zip.addBytes(name, bytes, kNow);
    // A ZIP ends with its directory of entries, so the bytes may be taken from the buffer after
    // finish() and not before.
    zip.finish();
    return buffer.data();
}

// Gives a file a chosen age, since the lists are expected in order of modification time. Call it
// after writeFile(): a later write would set the time anew.
void setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    // setFileTime() needs an open file, and ReadWrite opens it without cutting its content, which
    // WriteOnly alone would do.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// A backup service whose waits end at once.
backup::BackupService instantService()
{
    return backup::BackupService([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
}

// Names in the order of listFarms(). The tests expect "Boa Vista", "Nova", "Água Limpa": by name,
// with the accented letter after the plain ones, so neither the ids nor the order of insertion
// decide.
QStringList farmNames(db::AppDatabase &database)
{
    QStringList names;
    for (const db::FarmRow &farm : database.listFarms())
        names << farm.name;
    return names;
}

} // namespace

// Qt Test runs each private slot as a test, once for every row of the slot with the same name and
// the ending _data. init() and cleanup() run around every row, so no row sees files, sessions or
// answers of the one before.
class TestBackupPage : public QObject
{
    Q_OBJECT

private:
    // Made before the fixture and released after it, so the fixture lives wholly within the fixed
    // time.
    std::unique_ptr<test::FixedClock> m_clock;
    std::unique_ptr<test::AppFixture> m_fx;
    // Owns the page that m_page points to. It must go before m_fx, whose services the page works
    // with.
    std::unique_ptr<PageStack> m_stack;
    // Not owned. Valid from openPage() until cleanup(); the tests that build their own stack leave
    // it null and must not use the helpers that read it.
    BackupPage *m_page = nullptr;
    QStringList m_suggested;           // what the save dialog was offered
    std::optional<QString> m_savePath; // what the save dialog answers
    std::optional<QString> m_openPath; // what the open dialog answers
    // How often the page asked for a file to open. Zero proves that a restore was refused before
    // the file dialog.
    int m_openDialogs = 0;
    // Messages of the snack bar since openPage(); null until then, so snacks() needs an open page.
    std::unique_ptr<QSignalSpy> m_snacks;

    // Asks the services at each call, because a restore closes the database and opens another. A
    // pointer kept from before a restore would still be the old one.
    std::shared_ptr<db::AppDatabase> database() { return m_fx->services->database(); }
    // A number that changes when the database is opened again. Tests compare it before and after:
    // a refusal leaves it as it was, a successful restore adds two.
    int generation() { return m_fx->services->databaseGeneration().value(); }
    QString exportsDir() const { return BoviraPaths::exportsDir(); }
    QString photosDir() const { return db::LocalDatabase::photosDirectory(); }
    // The routes of the application, onto the test's stack.
    PageRoutes routes() { return PageRoutes(*m_fx->services, [this] { return m_stack.get(); }); }

    // Ana's data as the tests find it: two farms, two animals, two photos.
    void addAnasData()
    {
        // Opens ana's database and waits for the task to end, so the rows below are in place
        // before a page is opened.
        auto ana = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        // f2 goes in before f1 on purpose of the checks: the expected lists begin with f1's "Boa
        // Vista", so they cannot pass by order of insertion.
        ana->upsertFarm(db::FarmsCompanion{.id = "f2", .name = "Água Limpa"});
        ana->upsertFarm(db::FarmsCompanion{.id = "f1", .name = "Boa Vista"});
        ana->upsertCattle(db::CattleCompanion{.id = "c1", .farmId = "f1", .uid = "1"});
        ana->upsertCattle(db::CattleCompanion{.id = "c2", .farmId = "f1", .uid = "2"});
        // The photos carry the ids of the animals as file names, while the rows above hold no
        // photo path. After a restore the path of c1 must be filled in, so it can come from the
        // relinking alone.
        writeFile(QDir(photosDir()).filePath("c1.jpg"), "jpeg of c1");
        writeFile(QDir(photosDir()).filePath("c2.png"), "png of c2");
    }

    // An archive of ana's present data, written for `username`.
    QString archiveOf(const QString &path, const std::optional<QString> &username)
    {
        // Blocks until the archive is written and returns the path from the export. Without a
        // username the manifest names nobody. The archive is a snapshot: what a test changes
        // afterwards is what the restore has to undo.
        return test::runTask(instantService().exportHbx(database(), path, username));
    }

    // The database file and the photos, to prove that they did not change.
    QByteArray fingerprint() const
    {
        // One hash over the rows of all tables and the names and bytes of the photos. Two equal
        // results mean that nothing of these changed between the calls, which is how the tests
        // show that a cancelled, refused or failed restore was undone or never began.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // The database by its rows: checkpoints move its commits from the
        // write-ahead log into the file at their own time.
        {
            // A connection of its own reads the file that is current now, so the check does not
            // depend on the application's open handle. The block closes it before the photos are
            // read.
            db::Connection connection(db::LocalDatabase::currentDatabaseFile());
            db::Statement tables(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;",
                                 false);
            while (tables.step()) {
                const QString table = tables.text(0);
                // The table's name goes in as well, so an empty table that appears or vanishes
                // changes the result too.
                hash.addData(table.toUtf8());
                db::Statement rows(connection, "SELECT * FROM \"" + table.toUtf8() + "\";", false);
                QList<QByteArray> lines;
                while (rows.step()) {
                    QByteArray line;
                    for (const db::SqlValue &value : rows.row().values) {
                        // Each value begins with the index of its type. Without it the text "12",
                        // written in hex as 3132, and the number 3132 would give the same line.
                        line += QByteArray::number(qsizetype(value.index())) + ':';
                        // Hex digits contain no colon or comma, so text that holds these signs
                        // cannot be taken for the separators between values.
                        if (const auto *text = std::get_if<QString>(&value))
                            line += text->toUtf8().toHex();
                        else if (const auto *number = std::get_if<qint64>(&value))
                            line += QByteArray::number(*number);
                        else if (const auto *real = std::get_if<double>(&value))
                            line += QByteArray::number(*real, 'g', 17);
                        line += ',';
                    }
                    lines << line;
                }
                // The query names no order, and SQLite then promises none. A restored database may
                // give the same rows in another order, so they are sorted before they enter the
                // hash.
                std::sort(lines.begin(), lines.end());
                for (const QByteArray &line : std::as_const(lines))
                    hash.addData(line);
            }
        }
        // Sorted by name for a repeatable order, hidden files included. The name is hashed before
        // the content, so a renamed photo counts as a change even when its bytes are the same.
        const QDir photos(photosDir());
        for (const QString &name : photos.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            hash.addData(name.toUtf8());
            hash.addData(readFile(photos.filePath(name)));
        }
        return hash.result();
    }

    // Everything that a restore may leave behind: working copies in the
    // exports folder, files moved aside and unpacking folders in the data folder.
    QStringList leftovers() const
    {
        // Returns names and not a yes or no, so a failing comparison with the empty list prints
        // what was left behind.
        QStringList found = QDir(exportsDir()).entryList({backup::LocalBackups::kWorkingCopyPrefix + "*"},
                                                         QDir::Files | QDir::Hidden);
        const QDir data(m_fx->root.dataFolder());
        // Looks at folders too, since an unpacking place is a folder, and at hidden entries, which
        // a plain listing would leave out.
        for (const QString &name : data.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name.contains(db::scratch::kAsideSuffix) || name.startsWith(db::scratch::kStagingPrefix))
                found << name;
        }
        const QDir photos(photosDir());
        // The tests put nothing but .jpg and .png files here, so an entry with another ending must
        // come from a restore.
        for (const QString &name : photos.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (!name.endsWith(".jpg") && !name.endsWith(".png"))
                found << name;
        }
        return found;
    }

    // Opens the page the way the application does, through its route, over a plain widget at the
    // bottom of the stack. The session, the archives and the stored names should be in place
    // before the call, since the page reads its lists at once. Call it at most once in a test: a
    // second call would replace the stack and delete the first page.
    void openPage(int width = 900, int height = 1000)
    {
        m_stack = std::make_unique<PageStack>(new QWidget);
        m_stack->resize(width, height);
        m_stack->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_stack.get()));
        m_page = routes().openBackup();
        QVERIFY(m_page);
        // The replacements go in after the page is made and before any action starts, so no test
        // meets a real wait or a native file dialog, which would block it.
        m_page->setBackupService(instantService());
        m_page->setSaveDialog([this](QWidget *, QString suggested) -> QCoro::Task<std::optional<QString>> {
            m_suggested << suggested;
            // The answer is a copy, so m_savePath keeps its value; restoreThroughThePage() still
            // reads the archive's path from it after the export.
            std::optional<QString> answer = m_savePath; // co_return moves from an lvalue
            co_return answer;
        });
        m_page->setOpenDialog([this](QWidget *) -> QCoro::Task<std::optional<QString>> {
            ++m_openDialogs;
            std::optional<QString> answer = m_openPath;
            co_return answer;
        });
        // A message's seconds pass at once; what was shown is noted.
        m_page->snackBar()->setTick(1ms);
        m_snacks = std::make_unique<QSignalSpy>(m_page->snackBar(), &SnackBar::messageShown);
        // Waits for the first reading of the lists. Spies that a test makes afterwards therefore
        // start at zero and count what the test itself causes.
        QTRY_VERIFY(!m_page->isLoading());
    }

    // The first argument of messageShown is the text. The list is in order of showing and holds
    // all messages since openPage(), so a second action's message stands after the first's.
    QStringList snacks() const
    {
        QStringList shown;
        for (const QList<QVariant> &message : *m_snacks)
            shown << message.first().toString();
        return shown;
    }

    QListView *list(const char *name) { return test::child<QListView>(m_page, name); }

    QStringList titles(const LocalBackupsModel &model) const
    {
        QStringList shown;
        for (const backup::LocalBackup &backup : model.backups())
            shown << backup.title;
        return shown;
    }

    // Clicks the middle of the row as a user would. The list must be visible; the page hides an
    // empty one, so a missing row shows up here and not as a long wait for a dialog later. A
    // failed QVERIFY leaves this helper but not the test that called it.
    void clickRow(const char *listName, int row)
    {
        QListView *view = list(listName);
        QVERIFY(view && view->isVisible());
        const QModelIndex index = view->model()->index(row, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // A disabled button would swallow the click without a word, and the caller would then wait for
    // a signal that cannot come. The check makes that failure plain.
    void clickButton(const char *name)
    {
        auto *button = test::child<QPushButton>(m_page, name);
        QVERIFY(button && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Takes the visible dialog, because one that was answered may still be a child of the page
    // until it is deleted. Null means that no question is open.
    QDialog *shownConfirmation() const
    {
        for (QDialog *dialog : m_page->findChildren<QDialog *>(QStringLiteral("restoreConfirmDialog"))) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    // Waits for the confirmation, notes its question and answers it.
    void answerConfirmation(bool replace, QString *question = nullptr, const QString &grabName = {})
    {
        // The question appears after asynchronous work, such as reading the archive, so it is
        // waited for. A fixed pause would be either too short or wasted.
        QTRY_VERIFY(shownConfirmation());
        QDialog *dialog = shownConfirmation();
        if (question)
            *question = test::child<QLabel>(dialog, "restoreConfirmText")->text();
        if (!grabName.isEmpty())
            QVERIFY(test::saveGrab(*dialog, grabName));
        auto *button = test::child<QPushButton>(dialog, replace ? "confirmRestoreButton" : "cancelRestoreButton");
        QTest::mouseClick(button, Qt::LeftButton);
        // Waits until the answered dialog is gone. A restore through the file dialog can ask
        // twice, and the next call must find the second question, not this one again.
        QTRY_VERIFY(!shownConfirmation());
    }

    // Starts a restore of `path` from the manual list, or through the open
    // dialog, and answers the first confirmation.
    void startRestore(bool fromPicker, const QString &path)
    {
        // The two ways differ for the caller. Through the file dialog the general question is
        // answered here, and a second one follows when the archive belongs to another user. From
        // the list nothing is answered here: the caller answers the one question, which already
        // names the file.
        if (fromPicker) {
            m_openPath = path;
            clickButton("restorePickerButton");
            // The question comes first and names no file.
            QString question;
            answerConfirmation(true, &question);
            QCOMPARE(question, BackupPage::confirmationText(std::nullopt, std::nullopt));
            return;
        }
        // The list may still be read again after the last change of the folder.
        qsizetype row = -1;
        // Finds the row by path, compared as files and not as strings, so another spelling of the
        // same path still matches. It also waits for loading to end, because a list read again
        // could move the row between the search and the click.
        const auto listed = [this, &path, &row] {
            const QList<backup::LocalBackup> backups = m_page->manualBackups().backups();
            for (qsizetype i = 0; i < backups.size(); ++i) {
                if (QFileInfo(backups.at(i).path) == QFileInfo(path))
                    row = i;
            }
            return row >= 0 && !m_page->isLoading();
        };
        // Runs the search anew at every poll until the archive is listed. On a timeout the path is
        // printed.
        QTRY_VERIFY2(listed(), qPrintable(path));
        clickRow("manualList", int(row));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The theme belongs to the whole application, so once is enough. grabThePage() switches it
        // to dark and must set it back to light.
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    void init()
    {
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        // The session comes before the data and the page: ana's name decides whose automatic
        // backups are listed and whether a restore is allowed.
        m_fx->storeSession(QStringLiteral("access-ana"), QStringLiteral("ana"));
        addAnasData();
        // The answers are members and would otherwise pass from one row to the next. Without this,
        // the cancelled row of an export could find a path from the row before it.
        m_suggested.clear();
        m_savePath.reset();
        m_openPath.reset();
        m_openDialogs = 0;
    }

    // Takes things down in the reverse order of init() and openPage(): the spy, the stack with its
    // page, then the services the page used, and the clock last. Qt Test calls it after a failed
    // test as well.
    void cleanup()
    {
        m_snacks.reset();
        m_stack.reset(); // deletes the page
        m_page = nullptr;
        m_fx.reset();
        m_clock.reset();
    }

    // ---- export ------------------------------------------------------------

    void exportThroughTheSaveDialog_data()
    {
        QTest::addColumn<QString>("chosen"); // empty: the dialog is cancelled
        QTest::addColumn<QString>("written");
        // A name without the extension gets it. A name that has it in capitals is kept: COPIA.HBX
        // must not become COPIA.HBX.hbx.
        QTest::newRow("no extension") << "meu-backup" << "meu-backup.hbx";
        QTest::newRow("extension in capitals") << "COPIA.HBX" << "COPIA.HBX";
        QTest::newRow("cancelled") << QString() << QString();
    }

    // Covers saving and cancelling in one body. It first leaves an old status on the page through
    // a restore of a file that does not exist, so that the cancelled row can prove the status was
    // cleared and not merely never set.
    void exportThroughTheSaveDialog()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        openPage();
        // A status from before: the export clears it whatever comes next.
        m_openPath = QDir(exportsDir()).filePath("none.hbx");
        QSignalSpy finished(m_page, &BackupPage::actionFinished);
        m_page->restoreFromPicker();
        // This is the general question, asked before a file is chosen. It has to be confirmed, or
        // the restore would end without reaching the missing file and without a status.
        answerConfirmation(true);
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(m_page->status());

        // For the cancelled row m_savePath stays without a value, as init() left it, and the
        // dialog answers that nothing was chosen.
        if (!chosen.isEmpty())
            m_savePath = QDir(exportsDir()).filePath(chosen);
        clickButton("exportButton");
        // Two, because the failed restore above was the first. The signal also comes for a
        // cancelled export, so both outcomes can be waited for in the same way.
        QTRY_COMPARE(finished.count(), 2);
        // Offered in the folder whose archives the page lists.
        QCOMPARE(m_suggested, QStringList{QDir(exportsDir()).filePath(BackupPage::suggestedName(kNow))});
        // The comparison above uses suggestedName() itself, so the beginning of the name is held
        // against a literal here.
        QVERIFY(QFileInfo(m_suggested.first()).fileName().startsWith("bovira-backup-2026-03-04_"));
        QVERIFY(!m_page->isBusy());
        if (written.isEmpty()) {
            QCOMPARE(m_page->status(), std::nullopt);
            QVERIFY(!test::child<QWidget>(m_page, "statusCard")->isVisible());
            QCOMPARE(QDir(exportsDir()).entryList(QDir::Files), QStringList());
            return;
        }
        const QString path = QDir(exportsDir()).filePath(written);
        QCOMPARE(m_page->status(), std::optional<QString>("Backup salvo:\n" + path));
        QCOMPARE(test::child<QLabel>(m_page, "statusText")->text(), "Backup salvo:\n" + path);
        QCOMPARE(snacks(), QStringList{"Backup .hbx criado com sucesso."});
        QCOMPARE(titles(m_page->manualBackups()), QStringList{written});
        // Reads the written file back, which shows that it is a whole archive and that the
        // manifest carries the signed-in user and the clock's time to the millisecond.
        const backup::BackupManifest manifest = test::runTask(instantService().readManifest(path));
        QCOMPARE(manifest.username, std::optional<QString>("ana"));
        QCOMPARE(manifest.createdAt, kNow);
    }

    // ---- restore -----------------------------------------------------------

    void restoreThroughThePage_data()
    {
        QTest::addColumn<bool>("fromPicker");
        QTest::newRow("from the manual list") << false;
        QTest::newRow("from another file") << true;
    }

    // A round trip through the page: export, change the data, restore, and compare with the state
    // before the changes. Both ways must end in the same result and differ in the questions and in
    // the use of the file dialog.
    void restoreThroughThePage()
    {
        QFETCH(bool, fromPicker);
        // Made through the page, then the data changes.
        openPage();
        m_savePath = QDir(exportsDir()).filePath("antes.hbx");
        QSignalSpy finished(m_page, &BackupPage::actionFinished);
        clickButton("exportButton");
        QTRY_COMPARE(finished.count(), 1);
        const QString archive = *m_savePath;
        // Three sorts of change: a farm added, a photo deleted and a photo overwritten. The
        // restore has to remove the first, bring back the second and replace the third, so merging
        // the archive into the present data would not pass.
        database()->upsertFarm(db::FarmsCompanion{.id = "f3", .name = "Nova"});
        QVERIFY(QFile::remove(QDir(photosDir()).filePath("c1.jpg")));
        writeFile(QDir(photosDir()).filePath("c2.png"), "changed");
        const int before = generation();

        startRestore(fromPicker, archive);
        // The file dialog's question was answered in startRestore(). No second one follows there,
        // because ana herself made the archive.
        if (!fromPicker) {
            QString question;
            answerConfirmation(true, &question);
            QCOMPARE(question, BackupPage::confirmationText(QStringLiteral("antes.hbx"), std::nullopt));
            // Also held against the full literal, since the line above would accept any wording
            // that confirmationText() returns.
            QCOMPARE(question, QStringLiteral("Isso SUBSTITUI todos os dados offline deste aparelho (rebanho, mapa, "
                                              "fila de sync e fotos) pelo arquivo:\nantes.hbx.\n\nNão é possível desfazer."));
        }
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(m_openDialogs, fromPicker ? 1 : 0);

        // The creation time is shown in local time, so the expected text is computed from kNow and
        // holds in any time zone. Two photos are relinked: c1.jpg and c2.png.
        QCOMPARE(m_page->status(),
                 std::optional<QString>("Restaurado com sucesso.\nSchema: 11\nCriado em: "
                                        + kNow.toLocalTime().toString("yyyy-MM-dd HH:mm:ss.zzz")
                                        + "\nFotos religadas: 2\n\nPode sincronizar e editar normalmente."));
        // Polled, as the second message may appear after actionFinished. The first entry is still
        // the export's.
        QTRY_COMPARE(snacks(), QStringList({"Backup .hbx criado com sucesso.", "Restore concluído."}));
        QVERIFY(!m_page->isBusy());
        // The database was reopened, relinked and reopened once more.
        QCOMPARE(generation(), before + 2);
        QVERIFY(db::LocalDatabase::isOpen());
        QCOMPARE(farmNames(*database()), QStringList({"Boa Vista", "Água Limpa"}));
        const QDir photos(photosDir());
        QCOMPARE(readFile(photos.filePath("c1.jpg")), QByteArray("jpeg of c1"));
        QCOMPARE(readFile(photos.filePath("c2.png")), QByteArray("png of c2"));
        // addAnasData() stored no path for c1, and neither did the archive; the absolute path
        // comes from the relinking after the restore.
        QCOMPARE(database()->getCattle("c1")->localPhotoPath, std::optional(photos.absoluteFilePath("c1.jpg")));
        QCOMPARE(leftovers(), QStringList());
        QCOMPARE(titles(m_page->manualBackups()), QStringList{"antes.hbx"});
    }

    void restoreNeedsASignedInUser_data()
    {
        QTest::addColumn<bool>("fromPicker");
        QTest::addColumn<QString>("owner"); // the data owner kept when no name is stored
        QTest::addColumn<bool>("restored");
        QTest::newRow("nobody, from the list") << false << QString() << false;
        QTest::newRow("nobody, from another file") << true << QString() << false;
        QTest::newRow("only the data owner") << false << QStringLiteral("ana") << true;
    }

    // Takes the stored name away and, in the last row, keeps ana as data owner. Without a name and
    // an owner the restore must be refused; the owner alone is enough to allow it.
    void restoreNeedsASignedInUser()
    {
        QFETCH(bool, fromPicker);
        QFETCH(QString, owner);
        QFETCH(bool, restored);
        const QString archive = archiveOf(QDir(exportsDir()).filePath("antes.hbx"), QStringLiteral("ana"));
        database()->upsertFarm(db::FarmsCompanion{.id = "f3", .name = "Nova"});
        // Must happen before openPage(), so the page never sees a signed-in name. The archive
        // above was made earlier and names ana, which shows that the name in an archive does not
        // count as being signed in.
        m_fx->secure->values.remove(TokenStore::kUsernameKey);
        m_fx->services->tokenStore().setDataOwner(owner.isEmpty() ? std::nullopt : std::optional(owner));
        openPage();
        const QByteArray before = fingerprint();
        const int generationBefore = generation();
        // Kept to compare identity: the same object at the end proves that the database was not
        // closed and opened again in between.
        const std::shared_ptr<db::AppDatabase> open = database();

        // An answer lies ready even for the refused rows. Were the dialog opened by mistake, the
        // restore would go on and m_openDialogs would show it.
        m_openPath = archive;
        QSignalSpy finished(m_page, &BackupPage::actionFinished);
        if (fromPicker)
            clickButton("restorePickerButton");
        else
            clickRow("manualList", 0);
        if (restored)
            answerConfirmation(true);
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!m_page->isBusy());
        if (restored) {
            QVERIFY(m_page->status()->startsWith("Restaurado com sucesso."));
            QCOMPARE(farmNames(*database()), QStringList({"Boa Vista", "Água Limpa"}));
            return;
        }
        // Refused before any question, any file dialog and any change.
        QCOMPARE(m_page->status(), std::optional(backup::RestoreWorkflow::kNoUserText));
        QVERIFY(!shownConfirmation());
        QCOMPARE(m_openDialogs, 0);
        QCOMPARE(fingerprint(), before);
        QCOMPARE(generation(), generationBefore);
        QVERIFY(db::LocalDatabase::isOpen());
        QCOMPARE(db::LocalDatabase::instance(), open); // never closed
        // "Nova" was added after the archive was made, so its presence shows that the archive was
        // not read in.
        QCOMPARE(farmNames(*database()), QStringList({"Boa Vista", "Nova", "Água Limpa"}));
        QCOMPARE(leftovers(), QStringList());
    }

    // Calls the workflow without the page, so it proves that the workflow itself refuses and does
    // not rely on its caller. A name of blanks counts as nobody, just like a missing one.
    void workflowRefusesNobodyBeforeClosingAnything()
    {
        const QString archive = archiveOf(QDir(exportsDir()).filePath("antes.hbx"), std::nullopt);
        const std::shared_ptr<db::AppDatabase> open = db::LocalDatabase::instance();
        const QByteArray before = fingerprint();
        int announced = 0;
        backup::RestoreWorkflow workflow(instantService(), [&announced] { ++announced; });
        // Runs the task to its end and returns the text of the BackupException it threw. The
        // counter stays at zero because the refusal comes before the workflow's callback is first
        // called.
        const QString failure = test::failureOf<backup::BackupException>(
            workflow.run(archive, std::optional<QString>(QStringLiteral("  ")), std::nullopt));
        QCOMPARE(failure, backup::RestoreWorkflow::kNoUserText);
        QCOMPARE(db::LocalDatabase::instance(), open);
        QCOMPARE(fingerprint(), before);
        QCOMPARE(announced, 0);
        QCOMPARE(leftovers(), QStringList());
    }

    void anotherUsersArchive_data()
    {
        QTest::addColumn<bool>("fromPicker");
        QTest::addColumn<bool>("replace");
        QTest::newRow("listed, cancelled") << false << false;
        QTest::newRow("listed, replaced") << false << true;
        QTest::newRow("another file, cancelled") << true << false;
        QTest::newRow("another file, replaced") << true << true;
    }

    void anotherUsersArchive()
    {
        QFETCH(bool, fromPicker);
        QFETCH(bool, replace);
        // The file for the dialog lies outside the exports folder, so it is not one the page
        // lists. The other must lie inside it to have a row to click.
        const QString folder = fromPicker ? m_fx->root.documents() : exportsDir();
        // The data is ana's; just the name in the manifest is Bruno's. That name alone must bring
        // up the line about another user.
        const QString archive = archiveOf(QDir(folder).filePath("do-bruno.hbx"), QStringLiteral("Bruno"));
        database()->upsertFarm(db::FarmsCompanion{.id = "f3", .name = "Nova"});
        openPage();
        const QByteArray before = fingerprint();
        const int generationBefore = generation();

        QSignalSpy finished(m_page, &BackupPage::actionFinished);
        startRestore(fromPicker, archive);
        QString question;
        // The same check fits both ways. From the list this is the first question and holds the
        // file and the owner; through the file dialog it is the second, asked once the archive was
        // read. One row of the four saves a picture, so the others do not overwrite it.
        answerConfirmation(replace, &question, replace && !fromPicker ? QStringLiteral("backup_confirm_other_user") : QString());
        QCOMPARE(question, BackupPage::confirmationText(QStringLiteral("do-bruno.hbx"), QStringLiteral("Bruno")));
        QVERIFY(question.contains(QStringLiteral("\n\nEste backup é de outro usuário: Bruno.\n\n")));
        QTRY_COMPARE(finished.count(), 1);
        // Cancelling is no failure: no status is shown, the database is not reopened and "Nova"
        // stays.
        if (!replace) {
            QCOMPARE(m_page->status(), std::nullopt);
            QCOMPARE(fingerprint(), before);
            QCOMPARE(generation(), generationBefore);
            QCOMPARE(farmNames(*database()), QStringList({"Boa Vista", "Nova", "Água Limpa"}));
            QCOMPARE(leftovers(), QStringList());
            return;
        }
        QVERIFY(m_page->status()->startsWith("Restaurado com sucesso."));
        // Ana's own file now holds the archive's data.
        QCOMPARE(db::LocalDatabase::currentDatabaseFile(), db::LocalDatabase::databaseFile(QStringLiteral("ana")));
        QCOMPARE(farmNames(*database()), QStringList({"Boa Vista", "Água Limpa"}));
        QCOMPARE(leftovers(), QStringList());
    }

    void confirmationNamesAnotherOwnerOnly_data()
    {
        QTest::addColumn<QString>("archiveUser"); // empty: the manifest names nobody
        QTest::addColumn<QString>("other");       // empty: no line about another user
        QTest::newRow("the same user") << "ana" << QString();
        // Names are compared without regard to capitals and outer blanks, so " ANA " is still ana
        // and the question has no extra line.
        QTest::newRow("the same user in capitals, with blanks") << " ANA " << QString();
        QTest::newRow("nobody named") << QString() << QString();
        QTest::newRow("another user") << "bruno@x.com" << "bruno@x.com";
    }

    // Asks about one archive per row and cancels, so nothing is restored. An empty text in a
    // column stands for no value, since a column of QString cannot hold std::nullopt.
    void confirmationNamesAnotherOwnerOnly()
    {
        QFETCH(QString, archiveUser);
        QFETCH(QString, other);
        archiveOf(QDir(exportsDir()).filePath("a.hbx"),
                  archiveUser.isEmpty() ? std::nullopt : std::optional<QString>(archiveUser));
        openPage();
        QSignalSpy finished(m_page, &BackupPage::actionFinished);
        clickRow("manualList", 0);
        QString question;
        answerConfirmation(false, &question);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(question, BackupPage::confirmationText(QStringLiteral("a.hbx"),
                                                        other.isEmpty() ? std::nullopt : std::optional<QString>(other)));
        // Looks for the words themselves as well. The comparison above would still hold if
        // confirmationText() ignored the other user.
        QCOMPARE(question.contains(QStringLiteral("outro usuário")), !other.isEmpty());
    }

    // The rows go deeper step by step: a file that cannot be read as an archive, a broken database
    // inside a good archive, a failure among the photos, and one after the reopening. The first
    // three fail before the question; the others fail after it and need what was done to be
    // undone.
    void failedRestoreChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("archive");   // empty: an archive of ana's data
        QTest::addColumn<QString>("refusedPhoto"); // a current photo that cannot move aside
        QTest::addColumn<bool>("unwritable");      // the restored database refuses writes once reopened
        QTest::addColumn<bool>("confirmed");       // the archive reads well enough to be asked about
        QTest::addColumn<QString>("message");      // how the status begins
        const QByteArray manifest("{\"format\": \"bovira.hbx\", \"schema_version\": 11}");
        QTest::newRow("not a ZIP") << QByteArray("this is not a zip file at all") << QString() << false << false
                                   << "Backup inválido: o arquivo não é um ZIP legível.";
        QTest::newRow("no database") << makeArchive({{"manifest.json", manifest}}) << QString() << false << false
                                     << "Backup inválido: falta database.sqlite.";
        QTest::newRow("another format") << makeArchive({{"manifest.json", QByteArray("{\"format\": \"zip\"}")},
                                                        {"database.sqlite", QByteArray("x")}})
                                        << QString() << false << false << "Formato de backup desconhecido.";
        QTest::newRow("damaged database")
            << makeArchive({{"manifest.json", manifest}, {"database.sqlite", QByteArray(4096, 'x')}}) << QString()
            << false << true << "Backup inválido: database.sqlite está corrompido ou não é um banco SQLite.";
        // Fails once the new database and a first photo are in place.
        QTest::newRow("a photo held by another program") << QByteArray() << QStringLiteral("c2.png") << false << true
                                                         << "Falha ao gravar a foto \u201cc2.png\u201d do backup.";
        // Fails after the restored database was reopened.
        QTest::newRow("restored database not writable")
            << QByteArray() << QString() << true << true << "SQLite não ficou gravável após restore";
    }

    // Whatever step fails, the page must show the reason and leave rows, photos and folders as
    // they were. The state is taken after the set-up and after openPage(), so it holds what is
    // current and not what the archive contains.
    void failedRestoreChangesNothing()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, refusedPhoto);
        QFETCH(bool, unwritable);
        QFETCH(bool, confirmed);
        QFETCH(QString, message);
        const QString path = QDir(exportsDir()).filePath("problema.hbx");
        if (archive.isEmpty()) {
            // An archive that holds other data and both photos.
            database()->upsertFarm(db::FarmsCompanion{.id = "f9", .name = "Do arquivo"});
            // The reopening's probe table, left behind by a reopening cut
            // short, with a check that refuses the probe's write. (A view of
            // that name would be refused with the archive.)
            if (unwritable)
                database()->customStatement(QStringLiteral("CREATE TABLE _restore_probe (x INTEGER CHECK (x <> 1));"));
            archiveOf(path, QStringLiteral("ana"));
            // The table must be in the archive and not in the present data, so it is dropped after
            // the export. IF EXISTS serves the row that never created it.
            database()->customStatement(QStringLiteral("DROP TABLE IF EXISTS _restore_probe;"));
            // Now the present data differs from the archive in a farm and in the photo of c1. A
            // restore that was not fully undone would show up in either.
            database()->deleteFarmCascade("f9");
            writeFile(QDir(photosDir()).filePath("c1.jpg"), "current c1");
        } else {
            writeFile(path, archive);
        }
        openPage();
        backup::BackupService held = instantService();
        // Stands in for a file that another program holds: it returns false for that one photo and
        // renames everything else as usual. The check for the unpacking folder is needed because
        // the archive's copy has the same file name.
        held.setRenamer([refusedPhoto](const QString &from, const QString &to) {
            // The current photo cannot move aside; the archive's copy could.
            if (!refusedPhoto.isEmpty() && QFileInfo(from).fileName() == refusedPhoto
                && !from.contains(db::scratch::kStagingPrefix))
                return false;
            return QFile::rename(from, to);
        });
        // Replaces the service from openPage(); a change to held after this line is not relied on.
        m_page->setBackupService(held);
        const QByteArray before = fingerprint();
        const int generationBefore = generation();

        QSignalSpy finished(m_page, &BackupPage::actionFinished);
        clickRow("manualList", 0);
        if (confirmed)
            answerConfirmation(true);
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY2(m_page->status() && m_page->status()->startsWith(message), qPrintable(m_page->status().value_or("")));
        QVERIFY(!m_page->isBusy());
        if (!confirmed)
            QVERIFY(!shownConfirmation());
        QCOMPARE(fingerprint(), before);
        // Put back also when the archive's copy had already come in.
        QCOMPARE(readFile(QDir(photosDir()).filePath("c1.jpg")),
                 archive.isEmpty() ? QByteArray("current c1") : QByteArray("jpeg of c1"));
        QVERIFY(db::LocalDatabase::isOpen());
        QCOMPARE(farmNames(*database()), QStringList({"Boa Vista", "Água Limpa"}));
        // Closed and opened again only when the restore had begun.
        QCOMPARE(generation() > generationBefore, confirmed);
        QCOMPARE(leftovers(), QStringList());
    }

    // The archive is removed behind the page's back. Nothing waits between the removal and the
    // click, so the row is still there, and the action must end with a message and without asking
    // anything.
    void listedArchiveGoneMeanwhile()
    {
        archiveOf(QDir(exportsDir()).filePath("sumiu.hbx"), QStringLiteral("ana"));
        openPage();
        const QString path = m_page->manualBackups().backups().first().path;
        QVERIFY(QFile::remove(path));
        const QByteArray before = fingerprint();
        QSignalSpy finished(m_page, &BackupPage::actionFinished);
        clickRow("manualList", 0);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(m_page->status(),
                 std::optional<QString>("Arquivo não encontrado:\n" + path
                                        + "\n\nUse as listas de manuais ou automáticos abaixo, ou copie o .hbx para "
                                          "Downloads."));
        QCOMPARE(fingerprint(), before);
    }

    // ---- the lists -----------------------------------------------------------

    void listsShowTheUsersOwnArchives()
    {
        const QDir autos(BoviraPaths::autoBackupsDir());
        const QDir exports(exportsDir());
        // Writes a file and makes it the given number of minutes older than kNow. The order
        // matters, as writing after setModified() would undo the age.
        const auto place = [](const QDir &dir, const QString &name, int minutesAgo) {
            writeFile(dir.filePath(name), "hbx");
            setModified(dir.filePath(name), kNow.addSecs(-60 * minutesAgo));
        };
        place(autos, "auto_ana_exit_2026-03-04T01-00-00-000.hbx", 30);
        place(autos, "auto_ana_logout_2026-03-04T02-00-00-000.HBX", 10);
        place(autos, "auto_ana_b_exit_2026-03-04T03-00-00-000.hbx", 5);      // ana_b's
        place(autos, "auto_ana_0123456789_exit_2026-03-04T03-00-00-000.hbx", 5); // a namesake's
        place(autos, "auto_bruno_update_2026-03-04T04-00-00-000.hbx", 1);
        place(autos, "notes.txt", 1);
        place(exports, "b.hbx", 20);
        place(exports, "A.HBX", 2);
        // The youngest .hbx file in this folder, so it would stand at the top if working copies of
        // a restore were listed.
        place(exports, "_restore_1700000000000.hbx", 1);
        place(exports, "leia.txt", 1);
        openPage();

        QCOMPARE(titles(m_page->manualBackups()), QStringList({"A.HBX", "b.hbx"}));
        // The subtitle uses the file's modification time and the title the time in its name. For
        // the logout file these differ: ten minutes before kNow is 04:56 UTC, while the name says
        // 02-00-00-000.
        const QString shortTime = kNow.addSecs(-600).toLocalTime().toString("dd/MM/yyyy HH:mm");
        QCOMPARE(m_page->autoBackups().backups(),
                 QList<backup::LocalBackup>(
                     {{autos.filePath("auto_ana_logout_2026-03-04T02-00-00-000.HBX"), true, "2026-03-04 02-00-00-000",
                       "Ao sair da conta · " + shortTime},
                      {autos.filePath("auto_ana_exit_2026-03-04T01-00-00-000.hbx"), true, "2026-03-04 01-00-00-000",
                       "Ao fechar o app · " + kNow.addSecs(-1800).toLocalTime().toString("dd/MM/yyyy HH:mm")}}));
        QVERIFY(list("autoList")->isVisible());
        // The list is as tall as its two rows, so it needs no scrolling of its own.
        QCOMPARE(list("autoList")->height(), 2 * BackupPage::kRowHeight);
        QVERIFY(!test::child<QLabel>(m_page, "autoEmpty")->isVisible());

        // Signed in as bruno, only bruno's.
        m_fx->secure->values.insert(TokenStore::kUsernameKey, QStringLiteral("bruno"));
        // Made before the click, so the signal of this reading cannot be missed. The page stays
        // the same object: refreshing has to ask for the signed-in name again.
        QSignalSpy loaded(m_page, &BackupPage::listsLoaded);
        QTest::mouseClick(test::child<QToolButton>(m_page, "refreshButton"), Qt::LeftButton);
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(titles(m_page->autoBackups()), QStringList{"2026-03-04 04-00-00-000"});
        // Cuts the subtitle at the separator and compares the reason alone, without the time.
        QCOMPARE(m_page->autoBackups().backups().first().subtitle.section(" · ", 0, 0),
                 QStringLiteral("Antes de atualizar o app"));
    }

    void emptyListsAndLimits()
    {
        openPage();
        QVERIFY(test::child<QLabel>(m_page, "manualEmpty")->isVisible());
        QCOMPARE(test::child<QLabel>(m_page, "manualEmpty")->text(), QStringLiteral("Nenhum backup manual ainda."));
        QCOMPARE(test::child<QLabel>(m_page, "autoEmpty")->text(),
                 QStringLiteral("Nenhum automático ainda. Faça login e saia uma vez, ou feche o app."));
        QVERIFY(!list("manualList")->isVisible());

        const QDir exports(exportsDir());
        const QDir autos(BoviraPaths::autoBackupsDir());
        // Each file is a minute younger than the one before. Of 25 the 20 youngest stay, so m24
        // comes first, m05 last, and m00 to m04 fall out.
        for (int i = 0; i < 25; ++i) {
            const QString name = QStringLiteral("m%1.hbx").arg(i, 2, 10, QLatin1Char('0'));
            writeFile(exports.filePath(name), "hbx");
            setModified(exports.filePath(name), kNow.addSecs(60 * i));
        }
        // The number runs to 45, past the end of the month. The title is expected as 2026-03-45,
        // which shows that the time in a name is rearranged as text and not read as a date. Of the
        // 45 files 40 stay.
        for (int i = 0; i < 45; ++i) {
            const QString name = QStringLiteral("auto_ana_exit_2026-03-%1T00-00-00-000.hbx").arg(i + 1, 2, 10, QLatin1Char('0'));
            writeFile(autos.filePath(name), "hbx");
            setModified(autos.filePath(name), kNow.addSecs(60 * i));
        }
        QSignalSpy loaded(m_page, &BackupPage::listsLoaded);
        m_page->refreshLocalList();
        QTRY_COMPARE(loaded.count(), 1);
        const QStringList manual = titles(m_page->manualBackups());
        QCOMPARE(manual.size(), 20);
        QCOMPARE(manual.first(), QStringLiteral("m24.hbx"));
        QCOMPARE(manual.last(), QStringLiteral("m05.hbx"));
        QCOMPARE(m_page->autoBackups().backups().size(), 40);
        QCOMPARE(m_page->autoBackups().backups().first().title, QStringLiteral("2026-03-45 00-00-00-000"));
    }

    void autoNameTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("owned");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        QTest::newRow("exit") << "auto_ana_exit_2026-01-02T03-04-05-006.hbx" << "ana" << true
                              << "2026-01-02 03-04-05-006" << "Ao fechar o app";
        QTest::newRow("lifecycle") << "auto_ana_lifecycle_2026-01-02T03-04-05-006.hbx" << "ana" << true
                                   << "2026-01-02 03-04-05-006" << "Automático (app em 2º plano)";
        QTest::newRow("update, capital extension") << "auto_ana_update_2026-01-02T03-04-05-006.HBX" << "ana" << true
                                                   << "2026-01-02 03-04-05-006" << "Antes de atualizar o app";
        QTest::newRow("unknown reason") << "auto_ana_manual_2026-01-02T03-04-05-006.hbx" << "ana" << true
                                        << "2026-01-02 03-04-05-006" << "Automático (manual)";
        // A key with "_" (from "ana@x.com") still reads its own reason and time.
        QTest::newRow("key with an underscore") << "auto_ana_x.com_logout_2026-01-02T03-04-05-006.hbx" << "ana_x.com"
                                                << true << "2026-01-02 03-04-05-006" << "Ao sair da conta";
        QTest::newRow("a longer key is not ana's") << "auto_ana_x.com_logout_2026-01-02T03-04-05-006.hbx" << "ana"
                                                   << false << "2026-01-02 03-04-05-006" << "Ao sair da conta";
        QTest::newRow("not automatic") << "copia.hbx" << "ana" << false << "copia.hbx" << "Automático";
        // Without a time the file is not counted as ana's and keeps its name as title, though the
        // reason is still recognised.
        QTest::newRow("three parts") << "auto_ana_exit.hbx" << "ana" << false << "auto_ana_exit.hbx"
                                     << "Ao fechar o app";
    }

    // Whose file it is depends on the key; title and reason come from the name alone. That is why
    // the same name can appear twice in the table with another key and another owner but the same
    // texts.
    void autoNameTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(bool, owned);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        QCOMPARE(backup::LocalBackups::isAutomaticBackupOf(name, key), owned);
        QCOMPARE(backup::LocalBackups::prettyAutoName(name), title);
        QCOMPARE(backup::LocalBackups::autoReason(name), reason);
    }

    // ---- the ways to the page -----------------------------------------------

    void settingsCardOpensThePage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        // The word is the same in Portuguese and English, so the Spanish row is the one that shows
        // a translated text.
        QTest::newRow("pt-BR") << "pt-BR" << "Backup";
        QTest::newRow("es") << "es" << "Respaldo";
        QTest::newRow("en") << "en" << "Backup";
    }

    void settingsCardOpensThePage()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        // The routes are made before the stack exists. That works because the function in routes()
        // looks at m_stack when it is called and not when it is made.
        auto *settings = new SettingsPage(*m_fx->services, routes().settings());
        m_stack = std::make_unique<PageStack>(settings);
        m_stack->resize(720, 1400);
        m_stack->show();
        QTRY_VERIFY(!settings->isLoading());
        // Set while the page is already shown, so the title and the button must follow a change of
        // language without the page being opened again.
        m_fx->services->localePreference().set(language);
        QCOMPARE(test::child<QLabel>(settings, "backupTitle")->text(), title);
        auto *button = test::child<QPushButton>(settings, "backupButton");
        QCOMPARE(button->text(), title);
        // The last card of the page.
        QVERIFY(test::child<QWidget>(settings, "backupCard")->geometry().top()
                > test::child<QWidget>(settings, "scaleCard")->geometry().bottom());
        if (language == QLatin1String("pt-BR"))
            QVERIFY(test::saveGrab(*m_stack, QStringLiteral("settings_backup_card")));
        QTest::mouseClick(button, Qt::LeftButton);
        // Read straight after the click without waiting: the route puts the page on the stack at
        // once. The way back must return to the same settings page, not to a new one.
        auto *page = qobject_cast<BackupPage *>(m_stack->top());
        QVERIFY(page);
        QTest::mouseClick(test::child<QToolButton>(page, "backButton"), Qt::LeftButton);
        QCOMPARE(m_stack->top(), settings);
    }

    void herdMenuOpensThePage()
    {
        auto *herd = new CattleListPage(*m_fx->services, routes().herd([] {}));
        m_stack = std::make_unique<PageStack>(herd);
        m_stack->resize(1000, 800);
        m_stack->show();
        // Waits until the herd page has its first data, so the menu is used on a page that is
        // ready. Triggering the action directly avoids opening the menu, which would need a second
        // round of clicks.
        QTRY_VERIFY(herd->hasDelivered());
        herd->findChild<QMenu *>("moreMenu")->findChild<QAction *>("backupAction")->trigger();
        QVERIFY(qobject_cast<BackupPage *>(m_stack->top()));
    }

    // ---- the look ------------------------------------------------------------

    void grabThePage()
    {
        const QDir autos(BoviraPaths::autoBackupsDir());
        writeFile(autos.filePath("auto_ana_exit_2026-03-04T01-00-00-000.hbx"), "hbx");
        writeFile(autos.filePath("auto_ana_logout_2026-03-03T18-30-12-345.hbx"), "hbx");
        archiveOf(QDir(exportsDir()).filePath("bovira-backup-2026-03-04_0206.hbx"), QStringLiteral("ana"));
        // A name too long for one line, to show in the pictures how a row copes with it, above all
        // at the narrow width.
        archiveOf(QDir(exportsDir()).filePath("copia antes de trocar o computador do escritório da fazenda Boa Vista.hbx"),
                  QStringLiteral("ana"));
        openPage(760, 1000);
        QSignalSpy finished(m_page, &BackupPage::actionFinished);
        // A whole restore is run first so that the status card is filled in the pictures. Either
        // archive may be in row 0, as both hold the same data of ana.
        clickRow("manualList", 0);
        answerConfirmation(true, nullptr, QStringLiteral("backup_confirm"));
        QTRY_COMPARE(finished.count(), 1);
        m_stack->resize(760, 1200);
        QVERIFY(test::saveGrab(*m_stack, QStringLiteral("backup_page")));
        // The same page is resized and not opened again, so the narrow picture shows the layout
        // adapting with its content in place.
        m_stack->resize(420, 900);
        QVERIFY(test::saveGrab(*m_stack, QStringLiteral("backup_page_narrow")));
        BoviraTheme::apply(*qApp, Brightness::Dark);
        m_stack->resize(760, 1200);
        QVERIFY(test::saveGrab(*m_stack, QStringLiteral("backup_page_dark")));
        BoviraTheme::apply(*qApp, Brightness::Light);
    }
};

// Provides the main function with a QApplication, which widgets need. The class with Q_OBJECT
// stands in a .cpp file, so the code that moc generates for it is included below, after the class
// is complete.
QTEST_MAIN(TestBackupPage)
#include "tst_backup_page.moc"
