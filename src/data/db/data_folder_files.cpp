#include "data/db/data_folder_files.h"

#include "data/db/database_error.h"
#include "util/checked_file.h"
#include "util/json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace bovira::db {

namespace {

int &runningWork()
{
    static int count = 0;
    return count;
}

void settleAsideDatabase(const QString &databasePath)
{
    const QString aside = databasePath + scratch::kAsideSuffix;
    if (!QFileInfo::exists(aside))
        return;
    if (QFileInfo::exists(databasePath)) {
        // The restored file is in place: the previous one is no longer needed.
        for (const char *suffix : kDatabaseFileSuffixes) {
            const QString path = databasePath + QLatin1String(suffix) + scratch::kAsideSuffix;
            if (QFileInfo::exists(path) && !QFile::remove(path))
                qDebug().noquote() << "Limpeza da pasta de dados: não foi possível apagar" << path;
        }
        return;
    }
    for (const char *suffix : kDatabaseFileSuffixes) {
        const QString original = databasePath + QLatin1String(suffix);
        const QString path = original + scratch::kAsideSuffix;
        if (QFileInfo::exists(path) && !QFileInfo::exists(original) && !QFile::rename(path, original))
            qDebug().noquote() << "Limpeza da pasta de dados: não foi possível recolocar" << path;
    }
    qDebug().noquote() << "Limpeza da pasta de dados: restauração interrompida, banco anterior recolocado em"
                       << databasePath;
}

constexpr qint64 kMaxJournalBytes = 64ll << 20;

bool existsOrLinks(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Removes a file (or a link) when it is there; false when it stays.
bool removeIfThere(const QString &path)
{
    if (!existsOrLinks(path))
        return true;
    if (QFile::remove(path))
        return true;
    qDebug().noquote() << "Restauração interrompida: não foi possível apagar" << path;
    return false;
}

// Moves `from` back to `to` when it is there, replacing what is at `to`.
bool putBack(const QString &from, const QString &to)
{
    if (!existsOrLinks(from))
        return true;
    if (!removeIfThere(to))
        return false;
    if (QFile::rename(from, to))
        return true;
    qDebug().noquote() << "Restauração interrompida: não foi possível recolocar" << from;
    return false;
}

Json textList(const QStringList &texts)
{
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(text.toStdString());
    return list;
}

QStringList readTextList(const Json &list)
{
    QStringList texts;
    for (const Json &text : list)
        texts.append(QString::fromStdString(text.get<std::string>()));
    return texts;
}

// Turns back the restores of the folder that were cut short. Gives the
// journals that could not be turned back (they stay, with their staging
// folders).
QStringList settleRestoreJournals(const QDir &folder)
{
    QStringList unsettled;
    const QStringList journals =
        folder.entryList({QLatin1Char('*') + RestoreJournal::kSuffix}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : journals) {
        const QString path = folder.filePath(name);
        const std::optional<RestoreJournal> journal = RestoreJournal::read(path);
        if (!journal) {
            qDebug().noquote() << "Restauração interrompida: diário ilegível em" << path;
            unsettled.append(path);
            continue;
        }
        if (!journal->rollBack()) {
            unsettled.append(path);
            continue;
        }
        QDir(journal->staging).removeRecursively();
        if (!QFile::remove(path)) {
            qDebug().noquote() << "Restauração interrompida: não foi possível apagar" << path;
            unsettled.append(path);
            continue;
        }
        qDebug().noquote() << "Restauração interrompida: banco e fotos anteriores recolocados em" << journal->database;
    }
    return unsettled;
}

void removeScratch(const QDir &folder)
{
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        bool removed = true;
        if (entry.isDir() && !entry.isSymLink()) {
            if (name.startsWith(scratch::kStagingPrefix))
                removed = QDir(entry.filePath()).removeRecursively();
        } else if (name.startsWith(scratch::kSnapshotPrefix) || name.startsWith(scratch::kStagingPrefix)
                   || name.endsWith(scratch::kOldTemporarySuffix)
                   || name.contains(RestoreJournal::kSuffix + QLatin1Char('.'))) {
            // The last: a journal's temporary file, from a write cut short.
            removed = QFile::remove(entry.filePath());
        }
        if (!removed)
            qDebug().noquote() << "Limpeza da pasta de dados: não foi possível apagar" << entry.filePath();
    }
}

} // namespace

DataFolderWork::DataFolderWork()
{
    ++runningWork();
}

DataFolderWork::~DataFolderWork()
{
    --runningWork();
}

bool DataFolderWork::running()
{
    return runningWork() > 0;
}

QString RestoreJournal::pathFor(const QString &databasePath)
{
    return databasePath + kSuffix;
}

QString RestoreJournal::previousPhotosFolder() const
{
    return QDir(staging).filePath(QStringLiteral("previous"));
}

QString RestoreJournal::previousPhotoPath(const QString &name) const
{
    return QDir(previousPhotosFolder()).filePath(name);
}

bool RestoreJournal::write(QString *error) const
{
    // Paths are kept relative to the data folder, which may move as a whole.
    const QDir folder = QFileInfo(database).absoluteDir();
    Json journal = Json::object();
    journal["database"] = folder.relativeFilePath(database).toStdString();
    journal["photos"] = folder.relativeFilePath(photos).toStdString();
    journal["staging"] = folder.relativeFilePath(staging).toStdString();
    journal["previous_database"] = textList(previousDatabaseSuffixes);
    journal["photos_placed"] = textList(photoNames);
    journal["photos_replaced"] = textList(replacedPhotos);
    CheckedFile file(path());
    if (!file.open() || !file.write(QByteArray::fromStdString(journal.dump())) || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<RestoreJournal> RestoreJournal::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxJournalBytes);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const QDir folder = QFileInfo(path).absoluteDir();
    try {
        const Json journal = Json::parse(bytes.toStdString());
        RestoreJournal read;
        const auto pathOf = [&](const char *key) {
            return QDir::cleanPath(folder.absoluteFilePath(QString::fromStdString(journal.at(key).get<std::string>())));
        };
        read.database = pathOf("database");
        read.photos = pathOf("photos");
        read.staging = pathOf("staging");
        read.previousDatabaseSuffixes = readTextList(journal.at("previous_database"));
        read.photoNames = readTextList(journal.at("photos_placed"));
        read.replacedPhotos = readTextList(journal.at("photos_replaced"));
        // Only the journal of its own database counts, with folders inside
        // the data folder and names that stay inside the photo folder.
        if (read.path() != QDir::cleanPath(folder.absoluteFilePath(QFileInfo(path).fileName())))
            return std::nullopt;
        const QString inside = QDir::cleanPath(folder.absolutePath()) + QLatin1Char('/');
        if (!read.photos.startsWith(inside) || !read.staging.startsWith(inside))
            return std::nullopt;
        for (const QString &name : std::as_const(read.photoNames)) {
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
                || name == QLatin1String(".") || name == QLatin1String(".."))
                return std::nullopt;
        }
        return read;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

bool RestoreJournal::rollBack() const
{
    // The database first: while it cannot go back, the restored photos stay
    // with the restored database it belongs to.
    bool back = true;
    for (const char *suffix : kDatabaseFileSuffixes) {
        const QString current = database + QLatin1String(suffix);
        if (previousDatabaseSuffixes.contains(QLatin1String(suffix)))
            back = putBack(current + scratch::kAsideSuffix, current) && back;
        else
            back = removeIfThere(current) && back; // a companion of the restored database
    }
    if (!back)
        return false;
    const QDir photoFolder(photos);
    for (const QString &name : photoNames) {
        const QString placed = photoFolder.filePath(name);
        if (replacedPhotos.contains(name))
            back = putBack(previousPhotoPath(name), placed) && back; // not moved yet: nothing to do
        else
            back = removeIfThere(placed) && back;
    }
    return back;
}

void tidyDataFolder(const QString &databasePath)
{
    if (DataFolderWork::running())
        return;
    const QDir folder = QFileInfo(databasePath).absoluteDir();
    // A restore that could not be turned back keeps everything it needs:
    // its database aside and its staging folder with the previous photos.
    const QStringList unsettled = settleRestoreJournals(folder);
    const QString ownJournal = QDir::cleanPath(RestoreJournal::pathFor(QFileInfo(databasePath).absoluteFilePath()));
    for (const QString &journal : unsettled) {
        if (QDir::cleanPath(QFileInfo(journal).absoluteFilePath()) == ownJournal)
            throw DatabaseException(QStringLiteral("Uma restauração interrompida não pôde ser desfeita em %1. "
                                                   "Feche outras janelas do Bovira e abra de novo.")
                                        .arg(databasePath));
    }
    settleAsideDatabase(databasePath);
    if (unsettled.isEmpty())
        removeScratch(folder);
}

} // namespace bovira::db
