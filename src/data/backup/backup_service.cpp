#include "data/backup/backup_service.h"
#include "util/checked_file.h"

#include "data/backup/zip_archive.h"
#include "data/db/app_database.h"
#include "data/db/data_folder_files.h"
#include "data/db/data_folder_lock.h"
#include "data/db/local_database.h"
#include "data/db/schema.h"
#include "data/db/sqlite_handle.h"
#include "util/clock.h"
#include "util/iso_datetime.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace bovira::backup {

namespace {

const QLatin1String kFormat("bovira.hbx");
const QLatin1String kDatabaseEntry("database.sqlite");
const QLatin1String kManifestEntry("manifest.json");
// Room left on the disk beyond what a restore unpacks.
constexpr quint64 kDiskMargin = 64ull << 20;

QString errorText(const QString &what, const CheckedFile &file)
{
    return what + QLatin1String(": ") + file.errorString();
}

// --- export --------------------------------------------------------------------

QByteArray manifestBytes(db::AppDatabase &database, const std::optional<QString> &username, const QDateTime &now)
{
    Json manifest = Json::object();
    manifest["format"] = std::string(kFormat.data(), std::size_t(kFormat.size()));
    manifest["format_version"] = 1;
    manifest["schema_version"] = db::schema::kVersion;
    manifest["created_at"] = formatIsoUtcMillis(now).toStdString();
    manifest["app"] = "bovira_app";
    if (username)
        manifest["username"] = username->toStdString();
    Json farms = Json::array();
    for (const db::FarmRow &farm : database.listFarms())
        farms.push_back(Json::object({{"id", farm.id.toStdString()}, {"name", farm.name.toStdString()}}));
    manifest["farms"] = std::move(farms);
    manifest["cattle_count"] = database.count<db::Cattle>(db::Cattle::id);
    manifest["pending_sync"] = database.count<db::SyncQueue>(db::SyncQueue::id);
    return QByteArray::fromStdString(manifest.dump(2));
}

// Runs on a worker thread: only files, no database. `databaseCopy` is a
// complete copy of the database, so no journal or write-ahead file belongs
// with it. Gives an error text, or nothing when the archive is in place.
QString writeArchive(const QString &target, const QByteArray &manifest, const QString &databaseCopy,
                     const QString &photos, const QDateTime &now, const BackupService::ArchiveFilter &filter)
{
    const QFileInfo targetInfo(target);
    if (!QDir().mkpath(targetInfo.absolutePath()))
        return QStringLiteral("não foi possível criar a pasta %1").arg(targetInfo.absolutePath());
    // The archive goes to a temporary file that replaces the target only
    // once it is complete, flushed, and its end record and directory read
    // back whole: an earlier good archive of that name stays otherwise.
    CheckedFile out(target);
    if (!out.open())
        return errorText(target, out);
    QList<QString> names;
    try {
        std::unique_ptr<QIODevice> filtered = filter ? filter(out.device()) : nullptr;
        ZipWriter zip(filtered ? filtered.get() : out.device());
        zip.addBytes(kManifestEntry, manifest, now);
        zip.addFile(kDatabaseEntry, databaseCopy, now);
        const QDir folder(photos);
        if (folder.exists()) {
            for (const QFileInfo &photo : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
                zip.addFile(QLatin1String("media/") + photo.fileName(), photo.filePath(), now);
        }
        zip.finish();
        names = zip.names();
    } catch (const ZipError &error) {
        // A write the file system refused says why.
        const QString refused = out.deviceError();
        out.cancel();
        return refused.isEmpty() ? error.message() : target + QLatin1String(": ") + refused;
    }
    if (!out.commit([&names](QIODevice &written) { return verifyWrittenArchive(written, names); }))
        return errorText(target, out);
    return {};
}

// --- restore -------------------------------------------------------------------

// Copies a file through the checked writer; false when the copy is not whole
// (nothing is then left at `to`).
bool copyFile(const QString &from, const QString &to)
{
    QFile in(from);
    CheckedFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open())
        return false;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0) {
            out.cancel();
            return false;
        }
        if (read == 0)
            break;
        if (!out.write(buffer.constData(), read))
            break; // the commit fails
    }
    return out.commit();
}

QString workingName(const QString &name)
{
    QString working = name;
    working.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return working;
}

bool isEntry(const QString &working, QLatin1String name)
{
    return working == name || working.endsWith(QLatin1Char('/') + name);
}

bool isPhoto(const QString &working)
{
    return working.startsWith(QLatin1String("media/")) || working.contains(QLatin1String("/media/"));
}

// Names that Windows keeps for devices, with or without an extension.
bool isReservedDeviceName(const QString &name)
{
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        const QChar digit = base.at(3);
        return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9)
               || digit == QChar(0x00B2) || digit == QChar(0x00B3);
    }
    return false;
}

// A file name that every file system the application runs on can hold:
// characters Windows refuses become "_", as do the dots and blanks it drops
// at the end, and a device name gets a leading "_".
QString safeFileName(QString name)
{
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"<>\"|?*").contains(c))
            c = QLatin1Char('_');
    }
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        if (name.at(i) != QLatin1Char('.') && name.at(i) != QLatin1Char(' '))
            break;
        name[i] = QLatin1Char('_');
    }
    if (isReservedDeviceName(name))
        name.prepend(QLatin1Char('_'));
    return name;
}

// The file name a photo entry is written under: its last component, with
// "/", "\" and a drive's ":" all separating, made safe for the file system.
// None for "", "." and "..".
std::optional<QString> photoFileName(const QString &entryName)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < entryName.size(); ++i) {
        const QChar c = entryName.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            start = i + 1;
    }
    const QString name = entryName.mid(start);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return safeFileName(name);
}

bool fitsFileSystem(const QString &name)
{
    return name.size() <= BackupService::kMaxPhotoNameLength
           && name.toUtf8().size() <= BackupService::kMaxPhotoNameLength;
}

// An entry's name, short enough for a message.
QString briefName(const QString &name)
{
    constexpr qsizetype kShown = 40;
    return name.size() <= kShown ? name : name.left(kShown) + QChar(0x2026);
}

struct ArchivePlan
{
    QString error; // the archive cannot be read
    std::optional<ZipEntry> manifest;
    std::optional<ZipEntry> database;
    QList<ZipEntry> photos;
    QByteArray manifestBytes;
    quint64 totalBytes = 0;
    // The entries' compressed data add up to more than the file.
    bool overlapping = false;
};

ArchivePlan scanArchive(const QString &path)
{
    ArchivePlan plan;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        plan.error = file.errorString();
        return plan;
    }
    try {
        ZipReader reader(&file);
        for (const ZipEntry &entry : reader.entries()) {
            if (entry.isDirectory)
                continue;
            const QString working = workingName(entry.name);
            if (isEntry(working, kManifestEntry)) {
                plan.manifest = entry;
            } else if (isEntry(working, kDatabaseEntry)) {
                plan.database = entry;
            } else if (isPhoto(working)) {
                plan.photos.append(entry);
            }
        }
        if (plan.database)
            plan.totalBytes += plan.database->size;
        for (const ZipEntry &photo : plan.photos)
            plan.totalBytes += photo.size;
        // Entries that share their data (a directory pointing several times
        // into one stream) would unpack far more than the file holds.
        quint64 compressed = 0;
        for (const std::optional<ZipEntry> &entry : {plan.manifest, plan.database}) {
            if (entry)
                compressed += entry->compressedSize;
        }
        for (const ZipEntry &photo : plan.photos)
            compressed += photo.compressedSize;
        plan.overlapping = compressed > quint64(file.size());
        if (plan.manifest)
            plan.manifestBytes = reader.readAll(*plan.manifest, BackupService::kMaxManifestBytes);
    } catch (const ZipError &error) {
        plan.error = error.message();
    }
    return plan;
}

// Runs on a worker thread: unpacks the database into `databaseFile` and the
// photos into the folder `photos`, checking every entry as it goes. Gives the
// message of the first failure, or nothing. Nothing here is worth retrying:
// the files are new ones in a folder of our own.
QString extract(const QString &archive, const ArchivePlan &plan, const QString &databaseFile, const QString &photos)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Backup inválido: ") + file.errorString() + QLatin1Char('.');
    try {
        ZipReader reader(&file);
        // Gives the file's error, or nothing when the entry is in the file.
        const auto unpack = [&reader](const ZipEntry &entry, const QString &path,
                                      quint64 maxBytes) -> std::optional<QString> {
            CheckedFile out(path);
            if (!out.open())
                return out.errorString();
            reader.read(entry, [&](const char *data, qint64 size) { out.write(data, size); }, maxBytes);
            if (!out.commit())
                return out.errorString();
            return std::nullopt;
        };
        if (const auto error = unpack(*plan.database, databaseFile, BackupService::kMaxEntryBytes))
            return QStringLiteral("Falha ao gravar o banco restaurado: ") + *error;
        for (const ZipEntry &photo : plan.photos) {
            if (const auto name = photoFileName(photo.name)) {
                if (const auto error = unpack(photo, QDir(photos).filePath(*name), BackupService::kMaxPhotoBytes))
                    return QStringLiteral("Falha ao gravar a foto \u201c%1\u201d do backup: %2")
                        .arg(briefName(*name), *error);
            }
        }
    } catch (const ZipError &error) {
        return QStringLiteral("Backup inválido: ") + error.message() + QLatin1Char('.');
    }
    return {};
}

// The schema objects of a new file of this version: its tables, the indexes
// that SQLite makes for their keys and SQLite's counter table. Each is keyed
// by its type and name and gives the table it belongs to.
const QHash<QString, QString> &currentSchemaObjects()
{
    static const QHash<QString, QString> objects = [] {
        QHash<QString, QString> found;
        db::Connection connection(QStringLiteral(":memory:"));
        db::schema::migrate(connection);
        db::Statement rows(connection, "SELECT type, name, tbl_name FROM sqlite_master;", false);
        while (rows.step())
            found.insert(rows.text(0) + QLatin1Char('\n') + rows.text(1), rows.text(2));
        return found;
    }();
    return objects;
}

// A schema object of this application (of this version or an older one; a
// file whose upgrade stopped half-way holds tables of a newer one). The
// writability probe of a reopening leaves its table behind when it is cut
// short.
bool isOwnSchemaObject(const QString &type, const QString &name, const QString &table, bool withoutSql)
{
    if (type == QLatin1String("table") && name == QLatin1String("_restore_probe") && table == name)
        return true;
    const QHash<QString, QString> &known = currentSchemaObjects();
    const auto found = known.constFind(type + QLatin1Char('\n') + name);
    // Indexes of ours are SQLite's own, made for a key, without SQL text.
    return found != known.constEnd() && *found == table && (type != QLatin1String("index") || withoutSql);
}

QString schemaObjectLabel(const QString &type, const QString &name)
{
    QString kind = type;
    if (type == QLatin1String("table"))
        kind = QStringLiteral("tabela");
    else if (type == QLatin1String("index"))
        kind = QStringLiteral("índice");
    else if (type == QLatin1String("trigger"))
        kind = QStringLiteral("gatilho");
    else if (type == QLatin1String("view"))
        kind = QStringLiteral("visão");
    return kind + QStringLiteral(" \u201c") + briefName(name) + QStringLiteral("\u201d");
}

// The first few of `labels`, and how many more there are.
QString briefList(const QStringList &labels)
{
    constexpr qsizetype kShown = 3;
    QString listed = QStringList(labels.mid(0, kShown)).join(QStringLiteral(", "));
    if (labels.size() > kShown)
        listed += QStringLiteral(" e mais %1").arg(labels.size() - kShown);
    return listed;
}

// Runs on a worker thread: checks that the unpacked database is a sound file
// of this application that the schema upgrade can take, holding no schema
// objects but those of this application (a trigger of its own would act on
// every later write). Gives what is wrong, or nothing.
QString checkRestoredDatabase(const QString &path)
{
    const QString unreadable = QStringLiteral("Backup inválido: database.sqlite está corrompido ou não é um banco SQLite.");
    try {
        db::Connection connection(path, db::Connection::Mode::ReadOnlySnapshot);
        db::Statement check(connection, "PRAGMA quick_check;", false);
        if (!check.step() || check.text(0) != QLatin1String("ok"))
            return unreadable;
        const int version = db::schema::userVersion(connection);
        if (version > db::schema::kVersion)
            return QStringLiteral("Este backup vem de uma versão mais nova do Bovira (esquema %1) "
                                  "e não pode ser restaurado nesta versão.")
                .arg(version);
        if (version < 1)
            return QStringLiteral("Backup inválido: database.sqlite não é um banco do Bovira.");
        QStringList missing = db::schema::tablesAtVersion(version);
        db::Statement tables(connection, "SELECT name FROM sqlite_master WHERE type = 'table';", false);
        while (tables.step())
            missing.removeAll(tables.text(0));
        if (!missing.isEmpty())
            return QStringLiteral("Backup inválido: database.sqlite não é um banco do Bovira (faltam as tabelas %1).")
                .arg(missing.join(QStringLiteral(", ")));
        // Each of our tables exactly as ours: a CHECK, NOT NULL or key less,
        // a column more or renamed, would let rows in that the application
        // never writes, or fail at the first statement that names it.
        const QStringList differing = db::schema::tablesDifferingFrom(connection, version);
        if (!differing.isEmpty()) {
            QStringList labels;
            for (const QString &table : differing)
                labels.append(schemaObjectLabel(QStringLiteral("table"), table));
            return QStringLiteral("Backup inválido: database.sqlite tem tabelas diferentes das do esquema %1 do Bovira (%2).")
                .arg(QString::number(version), briefList(labels));
        }
        QStringList foreign;
        db::Statement objects(connection, "SELECT type, name, tbl_name, sql IS NULL FROM sqlite_master ORDER BY rowid;",
                              false);
        while (objects.step()) {
            const QString type = objects.text(0);
            const QString name = objects.text(1);
            if (!isOwnSchemaObject(type, name, objects.text(2), objects.int64(3) != 0))
                foreign.append(schemaObjectLabel(type, name));
        }
        if (!foreign.isEmpty())
            return QStringLiteral("Backup inválido: database.sqlite tem objetos que não são do esquema %1 do Bovira (%2).")
                .arg(QString::number(version), briefList(foreign));
    } catch (const db::DatabaseException &) {
        return unreadable;
    }
    return {};
}

// Removes a file when it goes out of scope.
class ScratchFile
{
public:
    explicit ScratchFile(QString path) : m_path(std::move(path)) {}
    ~ScratchFile() { QFile::remove(m_path); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

} // namespace

BackupService::BackupService(Sleeper sleeper)
    : m_sleeper(std::move(sleeper))
{
}

QString BackupService::photosDirectory()
{
    return db::LocalDatabase::photosDirectory();
}

QCoro::Task<> BackupService::sleep(std::chrono::milliseconds duration)
{
    if (m_sleeper)
        co_await m_sleeper(duration);
    else
        co_await QCoro::sleepFor(duration);
}

QCoro::Task<QString> BackupService::exportHbx(std::shared_ptr<db::AppDatabase> database, QString targetPath,
                                              std::optional<QString> username)
{
    // The log's commits go into the file first, on the database's worker.
    co_await database->checkpoint();
    const QString databaseFile = db::LocalDatabase::currentDatabaseFile();
    if (!QFileInfo(databaseFile).isFile())
        throw BackupException(QStringLiteral("Banco local não encontrado."));
    const QString photos = photosDirectory();

    // A plain read of the file could catch a commit half written; SQLite's
    // own copy is one consistent state while the user goes on working.
    const db::DataFolderWork work;
    const ScratchFile copy(QFileInfo(databaseFile).absoluteDir().filePath(
        db::scratch::kSnapshotPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String(".sqlite")));
    try {
        co_await database->copyTo(copy.path(), m_copyPagesPerStep);
    } catch (const db::DatabaseException &error) {
        throw BackupException(QStringLiteral("Falha ao copiar o banco local: ") + error.message());
    }
    // Read in the same turn as the copy ended, so the counts describe it.
    const QDateTime now = Clock::current().nowUtc();
    const QByteArray manifest = manifestBytes(*database, username, now);

    const QString error =
        co_await QtConcurrent::run(writeArchive, targetPath, manifest, copy.path(), photos, now, m_archiveFilter);
    if (!error.isEmpty())
        throw BackupException(QStringLiteral("Falha ao gravar o backup: ") + error);
    co_return targetPath;
}

bool BackupService::rename(const QString &from, const QString &to) const
{
    step();
    return m_renamer ? m_renamer(from, to) : QFile::rename(from, to);
}

bool BackupService::remove(const QString &path) const
{
    step();
    return QFile::remove(path);
}

void BackupService::step() const
{
    if (m_stepObserver)
        m_stepObserver();
}

QCoro::Task<> BackupService::deleteWithRetry(QString path)
{
    if (!QFileInfo::exists(path))
        co_return;
    QString lastError;
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        step();
        QFile file(path);
        if (file.remove())
            co_return;
        lastError = file.errorString();
        co_await sleep(retryWait(attempt));
    }
    throw BackupException(QStringLiteral("Não foi possível liberar o banco local (ainda em uso).\n"
                                         "Feche outras janelas do Bovira e tente de novo.\nDetalhe: ")
                          + lastError);
}

QCoro::Task<> BackupService::renameWithRetry(QString from, QString to, QString failure)
{
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        if (rename(from, to))
            co_return;
        co_await sleep(retryWait(attempt));
    }
    throw BackupException(failure + QStringLiteral("não foi possível mover %1.").arg(QFileInfo(from).fileName()));
}

QCoro::Task<> BackupService::replaceDatabase(db::RestoreJournal journal, QString restored)
{
    const QString inUse = QStringLiteral("Não foi possível liberar o banco local (ainda em uso).\n"
                                         "Feche outras janelas do Bovira e tente de novo.\nDetalhe: ");
    // The journal names what moves; a failure here is turned back by the
    // caller, a kill at the next opening.
    for (const QString &suffix : std::as_const(journal.previousDatabaseSuffixes)) {
        const QString current = journal.database + suffix;
        co_await renameWithRetry(current, current + db::scratch::kAsideSuffix, inUse);
    }
    co_await renameWithRetry(restored, journal.database, QStringLiteral("Falha ao gravar o banco restaurado: "));
    const QString problem = checkRestoredDatabase(journal.database);
    if (!problem.isEmpty())
        throw BackupException(problem);
}

namespace {

// What an archive holds, read and checked before anything is changed.
struct CheckedArchive
{
    ArchivePlan plan;
    BackupManifest manifest;
};

QCoro::Task<CheckedArchive> checkArchive(QString archivePath)
{
    if (!QFileInfo(archivePath).isFile())
        throw BackupException(QStringLiteral("Arquivo de backup não encontrado."));

    CheckedArchive archive;
    archive.plan = co_await QtConcurrent::run(scanArchive, archivePath);
    const ArchivePlan &plan = archive.plan;
    if (!plan.error.isEmpty())
        throw BackupException(QStringLiteral("Backup inválido: ") + plan.error + QLatin1Char('.'));
    if (!plan.database)
        throw BackupException(QStringLiteral("Backup inválido: falta database.sqlite."));

    archive.manifest = BackupManifest{kFormat, db::schema::kVersion, Clock::current().nowUtc(), std::nullopt};
    if (plan.manifest) {
        archive.manifest = BackupManifest::fromBytes(plan.manifestBytes);
        if (archive.manifest.format != kFormat)
            throw BackupException(QStringLiteral("Formato de backup desconhecido."));
    }
    if (plan.database->size > BackupService::kMaxEntryBytes || plan.totalBytes > BackupService::kMaxTotalBytes)
        throw BackupException(QStringLiteral("Backup inválido: o conteúdo é grande demais para restaurar."));
    if (plan.overlapping)
        throw BackupException(QStringLiteral("Backup inválido: as entradas do ZIP se sobrepõem."));
    for (const ZipEntry &photo : plan.photos) {
        const auto name = photoFileName(photo.name);
        if (!name)
            continue; // never unpacked
        if (!fitsFileSystem(*name))
            throw BackupException(QStringLiteral("Backup inválido: o nome da foto \u201c%1\u201d é longo demais.")
                                      .arg(briefName(*name)));
        if (photo.size > BackupService::kMaxPhotoBytes)
            throw BackupException(QStringLiteral("Backup inválido: a foto \u201c%1\u201d é grande demais (mais de %2 MiB).")
                                      .arg(briefName(*name), QString::number(BackupService::kMaxPhotoBytes >> 20)));
        // The photo's size is within its limit here, so the product cannot overflow.
        if (photo.size > std::min(photo.compressedSize, BackupService::kMaxPhotoBytes) * BackupService::kMaxPhotoCompression)
            throw BackupException(QStringLiteral("Backup inválido: a foto \u201c%1\u201d está comprimida demais para uma foto "
                                                 "(mais de %2 para 1).")
                                      .arg(briefName(*name), QString::number(BackupService::kMaxPhotoCompression)));
    }
    co_return archive;
}

} // namespace

QCoro::Task<BackupManifest> BackupService::readManifest(QString archivePath)
{
    const CheckedArchive archive = co_await checkArchive(archivePath);
    BackupManifest manifest = archive.manifest;
    co_return manifest;
}

QCoro::Task<BackupManifest> BackupService::restoreHbx(QString archivePath)
{
    std::unique_ptr<PlacedRestore> placed = co_await placeRestore(archivePath);
    placed->commit();
    placed->finish();
    BackupManifest manifest = placed->manifest();
    co_return manifest;
}

QCoro::Task<std::unique_ptr<PlacedRestore>> BackupService::placeRestore(QString archivePath)
{
    const CheckedArchive archive = co_await checkArchive(archivePath);
    const ArchivePlan &plan = archive.plan;

    const QString target = QFileInfo(db::LocalDatabase::currentDatabaseFile()).absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath();
    QDir().mkpath(folder);
    // Only the one running application of the folder swaps its files: a
    // second one would tidy them away under it.
    if (!db::DataFolderLock::holds(folder))
        throw BackupException(QStringLiteral("A pasta de dados %1 está em uso por outra janela do Bovira.").arg(folder));
    const QStorageInfo storage(folder);
    if (storage.isValid() && quint64(storage.bytesAvailable()) < plan.totalBytes + kDiskMargin)
        throw BackupException(QStringLiteral("Espaço em disco insuficiente para restaurar o backup."));
    std::unique_ptr<PlacedRestore> placed(new PlacedRestore(*this, archive.manifest, target, photosDirectory()));
    placed->m_staging = std::make_unique<QTemporaryDir>(
        QDir(folder).filePath(db::scratch::kStagingPrefix + QLatin1String("XXXXXX")));
    // It holds the previous photos during the swap: it goes only once they
    // are back or no longer needed.
    placed->m_staging->setAutoRemove(false);
    const QTemporaryDir &staging = *placed->m_staging;
    if (!staging.isValid())
        throw BackupException(QStringLiteral("Falha ao gravar o banco restaurado: ") + staging.errorString());
    db::RestoreJournal journal;
    journal.database = target;
    journal.photos = QFileInfo(placed->m_photos).absoluteFilePath();
    journal.staging = QFileInfo(staging.path()).absoluteFilePath();
    const QString stagedDatabase = staging.filePath(kDatabaseEntry);
    const QString stagedPhotos = journal.stagedPhotosFolder();
    for (const QString &path : {stagedPhotos, journal.previousPhotosFolder()}) {
        if (!QDir().mkpath(path))
            throw BackupException(QStringLiteral("Falha ao gravar o banco restaurado: não foi possível criar %1")
                                      .arg(path));
    }

    // Unpack and check everything first; the current files are still intact.
    const QString failure = co_await QtConcurrent::run(extract, archivePath, plan, stagedDatabase, stagedPhotos);
    if (!failure.isEmpty())
        throw BackupException(failure);
    const QString problem = co_await QtConcurrent::run(checkRestoredDatabase, stagedDatabase);
    if (!problem.isEmpty())
        throw BackupException(problem);

    // Aside copies of an earlier, finished restore.
    for (const char *suffix : db::kDatabaseFileSuffixes)
        co_await deleteWithRetry(target + QLatin1String(suffix) + db::scratch::kAsideSuffix);

    // The database and the photos swap as one: the journal says what moves
    // before anything does. There is always a previous database to move
    // aside, so that the roll-back knows the restored one by that: a user
    // without one gets an empty file, which opens as an empty database.
    if (!QFileInfo::exists(target)) {
        CheckedFile empty(target);
        if (!empty.open() || !empty.commit())
            throw BackupException(QStringLiteral("Falha ao gravar o banco restaurado: ") + empty.errorString());
    }
    for (const char *suffix : db::kDatabaseFileSuffixes) {
        if (QFileInfo::exists(target + QLatin1String(suffix)))
            journal.previousDatabaseSuffixes.append(QLatin1String(suffix));
    }
    const QDir photoFolder(placed->m_photos);
    journal.photoNames = QDir(stagedPhotos).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : std::as_const(journal.photoNames)) {
        const QFileInfo destination(photoFolder.filePath(name));
        if (destination.exists() || destination.isSymLink())
            journal.replacedPhotos.append(name);
    }
    step();
    QString journalError;
    if (!journal.write(&journalError))
        throw BackupException(QStringLiteral("Falha ao gravar o banco restaurado: ") + journalError);
    placed->m_journal = journal;
    placed->m_journalWritten = true;

    std::exception_ptr swapFailure;
    try {
        co_await replaceDatabase(journal, stagedDatabase);
        // A photo of the same name moves aside before its replacement comes in.
        for (const QString &name : std::as_const(journal.photoNames)) {
            const QString destination = photoFolder.filePath(name);
            const QString staged = QDir(stagedPhotos).filePath(name);
            const QString refused = QStringLiteral("Falha ao gravar a foto \u201c%1\u201d do backup.").arg(briefName(name));
            if (journal.replacedPhotos.contains(name) && !rename(destination, journal.previousPhotoPath(name)))
                throw BackupException(refused);
            if (!rename(staged, destination)) {
                step();
                if (!copyFile(staged, destination))
                    throw BackupException(refused);
            }
        }
    } catch (...) {
        swapFailure = std::current_exception();
    }
    if (swapFailure) {
        co_await placed->rollBack();
        std::rethrow_exception(swapFailure);
    }
    co_return placed;
}

QCoro::Task<> BackupService::pause(std::chrono::milliseconds duration)
{
    co_await sleep(duration);
}

PlacedRestore::PlacedRestore(BackupService service, BackupManifest manifest, QString target, QString photos)
    : m_service(std::move(service))
    , m_manifest(std::move(manifest))
    , m_target(std::move(target))
    , m_photos(std::move(photos))
{
}

PlacedRestore::~PlacedRestore()
{
    if (m_settled)
        return;
    if (m_journalWritten)
        settleRolledBack(m_journal.rollBack());
    else if (m_staging)
        m_staging->remove();
}

void PlacedRestore::commit()
{
    if (m_settled)
        return;
    if (m_journalWritten) {
        // From here on the restored pair is the one in force, and the mark
        // says so until the restore is over.
        const QString journal = m_journal.path();
        const QString kept = db::RestoreJournal::keptMarkerFor(m_target);
        QFile::remove(kept);
        if (!m_service.rename(journal, kept) && QFileInfo::exists(journal))
            throw BackupException(QStringLiteral("Falha ao concluir a restauração: não foi possível apagar %1.")
                                      .arg(journal));
    }
    m_settled = true;
    for (const QString &suffix : std::as_const(m_journal.previousDatabaseSuffixes))
        m_service.remove(m_target + suffix + db::scratch::kAsideSuffix);
    // The replaced photos go with the staging folder.
    m_service.step();
    if (m_staging)
        m_staging->remove();
}

void PlacedRestore::finish()
{
    const QString kept = db::RestoreJournal::keptMarkerFor(m_target);
    if (m_settled && QFileInfo::exists(kept) && !m_service.remove(kept))
        qDebug().noquote() << "Restauração: não foi possível apagar" << kept;
}

QCoro::Task<> PlacedRestore::rollBack()
{
    if (m_settled)
        co_return;
    m_settled = true;
    if (!m_journalWritten) {
        if (m_staging)
            m_staging->remove();
        co_return;
    }
    // The restored database files go first, with retries: a handle that is
    // closing may hold them a moment longer. They are the restored ones only
    // while the previous database is aside; its companions go before it.
    std::exception_ptr failure;
    try {
        if (QFileInfo::exists(m_target + db::scratch::kAsideSuffix)) {
            for (const char *suffix : {"-wal", "-shm", "-journal", ""}) {
                const QString current = m_target + QLatin1String(suffix);
                if (!m_journal.previousDatabaseSuffixes.contains(QLatin1String(suffix))
                    || QFileInfo::exists(current + db::scratch::kAsideSuffix))
                    co_await m_service.deleteWithRetry(current);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The restored database cannot go, so it stays in use; the journal
        // turns it back at the next opening.
        qDebug().noquote() << "Restauração: não foi possível desfazer em" << m_target;
        std::rethrow_exception(failure);
    }
    settleRolledBack(m_journal.rollBack());
}

void PlacedRestore::settleRolledBack(bool back)
{
    if (!back) {
        qDebug().noquote() << "Restauração: desfeita em parte; o resto na próxima abertura de" << m_target;
        return;
    }
    m_service.remove(m_journal.path());
    if (m_staging)
        m_staging->remove();
}

int BackupService::relinkLocalPhotos(db::AppDatabase &database)
{
    const QDir photos(photosDirectory());
    const QList<db::CattleRow> herd = database.select<db::Cattle>().get();
    int relinked = 0;
    database.transaction([&] {
        for (const db::CattleRow &row : herd) {
            QString found;
            for (const char *suffix : {".jpg", ".jpeg", ".png", ".webp", ""}) {
                const QFileInfo candidate(photos.filePath(row.id + QLatin1String(suffix)));
                if (candidate.isFile()) {
                    found = candidate.absoluteFilePath();
                    break;
                }
            }
            if (found.isEmpty() && row.localPhotoPath) {
                if (const auto name = photoFileName(*row.localPhotoPath)) {
                    const QFileInfo candidate(photos.filePath(*name));
                    if (candidate.isFile())
                        found = candidate.absoluteFilePath();
                }
            }
            if (found.isEmpty())
                continue;
            database.upsertCattle(db::CattleCompanion{
                .id = row.id, .farmId = row.farmId, .uid = row.uid, .localPhotoPath = std::optional(found)});
            ++relinked;
        }
    });
    return relinked;
}

} // namespace bovira::backup
