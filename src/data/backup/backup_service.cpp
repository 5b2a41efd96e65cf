#include "data/backup/backup_service.h"

#include "data/backup/zip_archive.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/db/schema.h"
#include "util/clock.h"
#include "util/iso_datetime.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

namespace bovira::backup {

namespace {

const QLatin1String kFormat("bovira.hbx");
const QLatin1String kDatabaseEntry("database.sqlite");
const QLatin1String kManifestEntry("manifest.json");
// Room left on the disk beyond what a restore unpacks.
constexpr quint64 kDiskMargin = 64ull << 20;

QString errorText(const QString &what, const QFileDevice &file)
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

// Runs on a worker thread: only files, no database. Gives an error text, or
// nothing when the archive is in place.
QString writeArchive(const QString &target, const QByteArray &manifest, const QString &databaseFile,
                     const QString &photos, const QDateTime &now)
{
    const QFileInfo targetInfo(target);
    if (!QDir().mkpath(targetInfo.absolutePath()))
        return QStringLiteral("não foi possível criar a pasta %1").arg(targetInfo.absolutePath());
    // The archive goes to a temporary file that replaces the target only
    // once it is complete and flushed.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return errorText(target, out);
    try {
        ZipWriter zip(&out);
        zip.addBytes(kManifestEntry, manifest, now);
        zip.addFile(kDatabaseEntry, databaseFile, now);
        for (const char *suffix : {"-wal", "-shm"}) {
            const QFileInfo companion(databaseFile + QLatin1String(suffix));
            if (companion.isFile() && companion.size() >= 1)
                zip.addFile(kDatabaseEntry + QLatin1String(suffix), companion.filePath(), now);
        }
        const QDir folder(photos);
        if (folder.exists()) {
            for (const QFileInfo &photo : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
                zip.addFile(QLatin1String("media/") + photo.fileName(), photo.filePath(), now);
        }
        zip.finish();
    } catch (const ZipError &error) {
        out.cancelWriting();
        return error.message();
    }
    if (!out.commit())
        return errorText(target, out);
    return {};
}

// --- restore -------------------------------------------------------------------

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

// The file name a photo entry is written under: its last component, with
// "/", "\" and a drive's ":" all separating. None for "", "." and "..".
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
    return name;
}

struct ArchivePlan
{
    QString error; // the archive cannot be read
    std::optional<ZipEntry> manifest;
    std::optional<ZipEntry> database;
    QList<ZipEntry> photos;
    QByteArray manifestBytes;
    quint64 totalBytes = 0;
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
        if (plan.manifest)
            plan.manifestBytes = reader.readAll(*plan.manifest, BackupService::kMaxManifestBytes);
    } catch (const ZipError &error) {
        plan.error = error.message();
    }
    return plan;
}

struct Extraction
{
    enum class Outcome { Done, BadArchive, WriteFailed };
    Outcome outcome = Outcome::Done;
    QString message;
};

// Runs on a worker thread: unpacks the database into `databaseTemp` and the
// photos into `staging`, checking every entry as it goes.
Extraction extract(const QString &archive, const ArchivePlan &plan, const QString &databaseTemp,
                   const QString &staging)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return {Extraction::Outcome::BadArchive, file.errorString()};
    try {
        ZipReader reader(&file);
        const auto unpack = [&reader](const ZipEntry &entry, const QString &path) -> Extraction {
            QSaveFile out(path);
            if (!out.open(QIODevice::WriteOnly))
                return {Extraction::Outcome::WriteFailed, errorText(path, out)};
            bool written = true;
            reader.read(entry, [&](const char *data, qint64 size) { written = written && out.write(data, size) == size; },
                        BackupService::kMaxEntryBytes);
            if (!written || !out.commit())
                return {Extraction::Outcome::WriteFailed, errorText(path, out)};
            return {};
        };
        if (Extraction result = unpack(*plan.database, databaseTemp); result.outcome != Extraction::Outcome::Done)
            return result;
        for (const ZipEntry &photo : plan.photos) {
            if (const auto name = photoFileName(photo.name)) {
                if (Extraction result = unpack(photo, QDir(staging).filePath(*name));
                    result.outcome != Extraction::Outcome::Done)
                    return result;
            }
        }
    } catch (const ZipError &error) {
        return {Extraction::Outcome::BadArchive, error.message()};
    }
    return {};
}

BackupManifest readManifest(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw BackupException(QStringLiteral("Backup inválido: manifest.json não está em UTF-8."));
    Json object;
    try {
        object = Json::parse(text.toStdString());
    } catch (const Json::exception &error) {
        throw BackupException(QStringLiteral("Backup inválido: manifest.json ilegível (%1).")
                                  .arg(QString::fromUtf8(error.what())));
    }
    if (!object.is_object())
        throw BackupException(QStringLiteral("Backup inválido: manifest.json não é um objeto JSON."));
    return BackupManifest::fromJson(object);
}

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
    database->customStatement(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    const QString databaseFile = db::LocalDatabase::currentDatabaseFile();
    if (!QFileInfo(databaseFile).isFile())
        throw BackupException(QStringLiteral("Banco local não encontrado."));
    const QDateTime now = Clock::current().nowUtc();
    const QByteArray manifest = manifestBytes(*database, username, now);
    const QString photos = photosDirectory();

    const QString error = co_await QtConcurrent::run(writeArchive, targetPath, manifest, databaseFile, photos, now);
    if (!error.isEmpty())
        throw BackupException(QStringLiteral("Falha ao gravar o backup: ") + error);
    co_return targetPath;
}

QCoro::Task<> BackupService::writeWithRetry(QString path, QByteArray bytes)
{
    QString lastError;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
            co_return;
        lastError = file.errorString();
        co_await sleep(retryWait(attempt));
    }
    throw BackupException(QStringLiteral("Falha ao gravar o banco restaurado: ") + lastError);
}

QCoro::Task<> BackupService::deleteWithRetry(QString path)
{
    if (!QFileInfo::exists(path))
        co_return;
    QString lastError;
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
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

QCoro::Task<> BackupService::replaceDatabase(QString target, QString temporary)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        co_await deleteWithRetry(target + QLatin1String(suffix));
    if (!QFile::rename(temporary, target)) {
        QFile source(temporary);
        QByteArray bytes;
        if (source.open(QIODevice::ReadOnly))
            bytes = source.readAll();
        source.close();
        co_await writeWithRetry(target, bytes);
        QFile::remove(temporary);
    }
    // A file that cannot be opened for appending is written afresh.
    QFile probe(target);
    if (!probe.open(QIODevice::Append)) {
        QByteArray bytes;
        if (QFile source(target); source.open(QIODevice::ReadOnly))
            bytes = source.readAll();
        co_await deleteWithRetry(target);
        co_await writeWithRetry(target, bytes);
    }
}

QCoro::Task<BackupManifest> BackupService::restoreHbx(QString archivePath)
{
    if (!QFileInfo(archivePath).isFile())
        throw BackupException(QStringLiteral("Arquivo de backup não encontrado."));

    const ArchivePlan plan = co_await QtConcurrent::run(scanArchive, archivePath);
    if (!plan.error.isEmpty())
        throw BackupException(QStringLiteral("Backup inválido: ") + plan.error + QLatin1Char('.'));
    if (!plan.database)
        throw BackupException(QStringLiteral("Backup inválido: falta database.sqlite."));

    BackupManifest manifest{kFormat, db::schema::kVersion, Clock::current().nowUtc()};
    if (plan.manifest) {
        manifest = readManifest(plan.manifestBytes);
        if (manifest.format != kFormat)
            throw BackupException(QStringLiteral("Formato de backup desconhecido."));
    }
    if (manifest.schemaVersion > db::schema::kVersion)
        throw BackupException(QStringLiteral("Este backup vem de uma versão mais nova do Bovira (esquema %1) "
                                             "e não pode ser restaurado nesta versão.")
                                  .arg(manifest.schemaVersion));
    if (plan.database->size > kMaxEntryBytes || plan.totalBytes > kMaxTotalBytes)
        throw BackupException(QStringLiteral("Backup inválido: o conteúdo é grande demais para restaurar."));

    const QString target = db::LocalDatabase::currentDatabaseFile();
    const QString folder = QFileInfo(target).absolutePath();
    QDir().mkpath(folder);
    const QStorageInfo storage(folder);
    if (storage.isValid() && quint64(storage.bytesAvailable()) < plan.totalBytes + kDiskMargin)
        throw BackupException(QStringLiteral("Espaço em disco insuficiente para restaurar o backup."));
    const QString photos = photosDirectory();
    QTemporaryDir staging(QDir(folder).filePath(QStringLiteral(".restore_staging_XXXXXX")));
    if (!staging.isValid())
        throw BackupException(QStringLiteral("Falha ao gravar o banco restaurado: ") + staging.errorString());

    // Unpack and check everything first; the current files are still intact.
    const QString temporary = target + QLatin1String(".restore_tmp");
    for (int attempt = 0;; ++attempt) {
        const Extraction result = co_await QtConcurrent::run(extract, archivePath, plan, temporary, staging.path());
        if (result.outcome == Extraction::Outcome::Done)
            break;
        QFile::remove(temporary);
        if (result.outcome == Extraction::Outcome::BadArchive)
            throw BackupException(QStringLiteral("Backup inválido: ") + result.message + QLatin1Char('.'));
        co_await sleep(retryWait(attempt));
        if (attempt + 1 == kWriteAttempts)
            throw BackupException(QStringLiteral("Falha ao gravar o banco restaurado: ") + result.message);
    }

    co_await replaceDatabase(target, temporary);

    const QDir stagingDir(staging.path());
    for (const QString &name : stagingDir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString destination = QDir(photos).filePath(name);
        QFile::remove(destination);
        if (!QFile::rename(stagingDir.filePath(name), destination) && !QFile::copy(stagingDir.filePath(name), destination))
            throw BackupException(QStringLiteral("Falha ao gravar a foto %1 do backup.").arg(name));
    }
    co_return manifest;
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
