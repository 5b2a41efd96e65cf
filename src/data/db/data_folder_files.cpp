#include "data/db/data_folder_files.h"

#include "data/db/data_folder_lock.h"
#include "data/db/database_error.h"
#include "data/db/queue_contract.h"
#include "data/db/sqlite_handle.h"
#include "util/checked_file.h"
#include "util/json.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace bovira::db {

namespace {

int &runningWork()
{
    static int count = 0;
    return count;
}

DataFolderNoticeSink &noticeSink()
{
    static DataFolderNoticeSink sink;
    return sink;
}

void notify(const QString &text)
{
    qDebug().noquote() << text;
    if (noticeSink())
        noticeSink()(text);
}

// What the tidying found of restores cut short: one that had put its
// database in place (it took effect), and signs of one that had not.
struct RestoresFound
{
    bool tookEffect = false;
    bool undone = false;
};

void settleAsideDatabase(const QString &databasePath, RestoresFound &found)
{
    const QString aside = databasePath + scratch::kAsideSuffix;
    if (!QFileInfo::exists(aside))
        return;
    if (QFileInfo::exists(databasePath)) {
        found.tookEffect = true;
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
    found.undone = true;
}

constexpr qint64 kMaxJournalBytes = 64ll << 20;
// A placed photo is compared with its staged copy up to this size; a
// restore never unpacks a larger photo.
constexpr qint64 kMaxComparedPhotoBytes = 64ll << 20;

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

// Whether two regular files hold the same bytes.
bool sameBytes(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.isSymLink() || second.isSymLink() || !first.isFile() || !second.isFile()
        || first.size() != second.size() || first.size() > kMaxComparedPhotoBytes)
        return false;
    QFile one(a);
    QFile other(b);
    if (!one.open(QIODevice::ReadOnly) || !other.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kBlock = 256 * 1024;
    for (;;) {
        const QByteArray x = one.read(kBlock);
        const QByteArray y = other.read(kBlock);
        if (x != y || one.error() != QFileDevice::NoError || other.error() != QFileDevice::NoError)
            return false;
        if (x.isEmpty())
            return true;
    }
}

Json textList(const QStringList &texts)
{
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(text.toStdString());
    return list;
}

// The texts of a JSON array of texts; none when it is anything else or
// names one text twice.
std::optional<QStringList> readTextList(const Json &journal, const char *key)
{
    const auto found = journal.find(key);
    if (found == journal.end() || !found->is_array())
        return std::nullopt;
    QStringList texts;
    for (const Json &text : *found) {
        if (!text.is_string())
            return std::nullopt;
        const QString read = QString::fromStdString(text.get<std::string>());
        if (texts.contains(read))
            return std::nullopt;
        texts.append(read);
    }
    return texts;
}

std::optional<QString> readText(const Json &journal, const char *key)
{
    const auto found = journal.find(key);
    if (found == journal.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// A name of a file directly in a folder: not empty, not "." or "..", no
// separator and no NUL.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// Renames a journal that is not obeyed, so that it is kept for a look but
// never read again as a journal, and tells the user.
void setAside(const QString &path, const QString &why)
{
    QString target;
    qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    do {
        target = path + QStringLiteral("-set-aside-") + QString::number(stamp++);
    } while (existsOrLinks(target));
    const QString name = QFileInfo(path).fileName();
    if (!QFile::rename(path, target)) {
        notify(QStringLiteral("Restauração: o registro %1 não é de uma restauração do Bovira (%2) e não pôde ser "
                              "posto de lado; nada foi desfeito e os dados abrem como estão.")
                   .arg(name, why));
        return;
    }
    notify(QStringLiteral("Restauração: o registro %1 não é de uma restauração do Bovira (%2); foi posto de lado "
                          "como %3, nada foi desfeito e os dados abrem como estão.")
               .arg(name, why, QFileInfo(target).fileName()));
}

// Turns back the restores of the folder that were cut short. Gives the
// journals that could not be turned back (they stay, with their staging
// folders). Journals that are not a restore's are set aside.
QStringList settleRestoreJournals(const QDir &folder, RestoresFound &found)
{
    QStringList unsettled;
    const QStringList journals = folder.entryList({QLatin1Char('*') + RestoreJournal::kSuffix},
                                                  QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : journals) {
        const QString path = folder.filePath(name);
        QString refusal;
        const std::optional<RestoreJournal> journal = RestoreJournal::read(path, &refusal);
        if (!journal) {
            setAside(path, refusal);
            continue;
        }
        if (!journal->rollBack()) {
            unsettled.append(path);
            continue;
        }
        // The journal goes before its staging folder: a journal always has
        // its staging folder beside it.
        if (!QFile::remove(path)) {
            qDebug().noquote() << "Restauração interrompida: não foi possível apagar" << path;
            unsettled.append(path);
            continue;
        }
        QDir(journal->staging).removeRecursively();
        qDebug().noquote() << "Restauração interrompida: banco e fotos anteriores recolocados em" << journal->database;
        found.undone = true;
    }
    return unsettled;
}

void removeScratch(const QDir &folder, RestoresFound &found)
{
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        bool removed = true;
        if (entry.isDir() && !entry.isSymLink()) {
            if (name.startsWith(scratch::kStagingPrefix)) {
                removed = QDir(entry.filePath()).removeRecursively();
                found.undone = true;
            }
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

// The archive copies that restores read, left in the exports folder by a
// restore that was cut short.
void removeWorkingCopies(const QDir &folder, RestoresFound &found)
{
    const QDir exports(folder.filePath(scratch::kExportsFolder));
    if (!isRealFolder(exports.path()))
        return;
    static const QRegularExpression copyName(QLatin1Char('^') + QRegularExpression::escape(scratch::kWorkingCopyPrefix)
                                             + QStringLiteral("\\d+\\.hbx$"));
    const QFileInfoList entries = exports.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (!copyName.match(entry.fileName()).hasMatch())
            continue;
        found.undone = true;
        if (QFile::remove(entry.filePath()))
            qDebug().noquote() << "Limpeza da pasta de dados: cópia de restauração interrompida apagada" << entry.filePath();
        else
            qDebug().noquote() << "Limpeza da pasta de dados: não foi possível apagar" << entry.filePath();
    }
}

// Whether this process may tidy the folder of `databasePath` now.
bool mayTidy(const QString &databasePath)
{
    if (DataFolderWork::running())
        return false;
    const QString folder = QFileInfo(databasePath).absolutePath();
    if (!DataFolderLock::holds(folder)) {
        qDebug().noquote() << "Limpeza da pasta de dados: a pasta" << folder
                           << "não está reservada para este processo; nada foi mexido.";
        return false;
    }
    return true;
}

// The last component of a path, "/" and "\" both separating.
QString lastComponent(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

} // namespace

QString databaseFileName(const QString &key)
{
    return key.isEmpty() ? QStringLiteral("bovira_local.sqlite")
                         : QStringLiteral("bovira_user_") + key + QStringLiteral(".sqlite");
}

QString photoFolderName(const QString &key)
{
    // Keys are safe file-name parts, but "." and ".." would name the parent
    // of the photo folder: they get a folder of underscores instead.
    if (key.isEmpty())
        return QStringLiteral("_default");
    if (key == QLatin1String(".") || key == QLatin1String(".."))
        return QString(key.size(), QLatin1Char('_'));
    return key;
}

std::optional<QString> keyOfDatabaseFile(const QString &fileName)
{
    if (fileName == QLatin1String("bovira_local.sqlite"))
        return QString();
    static const QRegularExpression userFile(QStringLiteral("^bovira_user_([a-z0-9._-]+)\\.sqlite$"));
    const QRegularExpressionMatch match = userFile.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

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

void setDataFolderNoticeSink(DataFolderNoticeSink sink)
{
    noticeSink() = std::move(sink);
}

QString RestoreJournal::pathFor(const QString &databasePath)
{
    return databasePath + kSuffix;
}

QString RestoreJournal::stagedPhotosFolder() const
{
    return QDir(staging).filePath(QStringLiteral("media"));
}

QString RestoreJournal::stagedPhotoPath(const QString &name) const
{
    return QDir(stagedPhotosFolder()).filePath(name);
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
    // Paths are kept relative to the data folder, which may move as a
    // whole; they are made absolute first, so that a relative path is read
    // back as the same place.
    const QString absoluteDatabase = QFileInfo(database).absoluteFilePath();
    const QDir folder = QFileInfo(absoluteDatabase).absoluteDir();
    Json journal = Json::object();
    journal["database"] = folder.relativeFilePath(absoluteDatabase).toStdString();
    journal["photos"] = folder.relativeFilePath(QFileInfo(photos).absoluteFilePath()).toStdString();
    journal["staging"] = folder.relativeFilePath(QFileInfo(staging).absoluteFilePath()).toStdString();
    journal["previous_database"] = textList(previousDatabaseSuffixes);
    journal["photos_placed"] = textList(photoNames);
    journal["photos_replaced"] = textList(replacedPhotos);
    CheckedFile file(pathFor(absoluteDatabase));
    if (!file.open() || !file.write(QByteArray::fromStdString(journal.dump())) || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<RestoreJournal> RestoreJournal::read(const QString &path, QString *refusal)
{
    const auto refuse = [refusal](const QString &why) -> std::optional<RestoreJournal> {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return refuse(QStringLiteral("não é um arquivo"));
    const QString fileName = info.fileName();
    if (!fileName.endsWith(kSuffix))
        return refuse(QStringLiteral("nome inesperado"));
    const QString databaseName = fileName.chopped(kSuffix.size());
    const std::optional<QString> key = keyOfDatabaseFile(databaseName);
    if (!key)
        return refuse(QStringLiteral("não é de um banco de usuário"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("ilegível: ") + file.errorString());
    const QByteArray bytes = file.read(kMaxJournalBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(QStringLiteral("ilegível: ") + file.errorString());
    if (bytes.size() > kMaxJournalBytes)
        return refuse(QStringLiteral("grande demais"));
    const Json journal = parseOutsideJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (journal.is_discarded() || !journal.is_object())
        return refuse(bytes.trimmed().isEmpty() ? QStringLiteral("vazio") : QStringLiteral("ilegível"));

    const std::optional<QString> database = readText(journal, "database");
    const std::optional<QString> photos = readText(journal, "photos");
    const std::optional<QString> staging = readText(journal, "staging");
    const std::optional<QStringList> suffixes = readTextList(journal, "previous_database");
    const std::optional<QStringList> placed = readTextList(journal, "photos_placed");
    const std::optional<QStringList> replaced = readTextList(journal, "photos_replaced");
    if (!database || !photos || !staging || !suffixes || !placed || !replaced)
        return refuse(QStringLiteral("incompleto"));

    // Only the journal of its own database counts, with that user's photo
    // folder and a staging folder of this data folder.
    const QDir folder = info.absoluteDir();
    const QString root = QDir::cleanPath(folder.absolutePath());
    const auto resolved = [&folder](const QString &text) {
        return text.contains(QChar(0)) ? QString() : QDir::cleanPath(folder.absoluteFilePath(text));
    };
    RestoreJournal read;
    read.database = resolved(*database);
    read.photos = resolved(*photos);
    read.staging = resolved(*staging);
    read.previousDatabaseSuffixes = *suffixes;
    read.photoNames = *placed;
    read.replacedPhotos = *replaced;
    if (read.database != root + QLatin1Char('/') + databaseName)
        return refuse(QStringLiteral("nomeia outro banco"));
    if (read.photos != root + QStringLiteral("/photos/") + photoFolderName(*key))
        return refuse(QStringLiteral("nomeia outra pasta de fotos"));
    const QFileInfo stagingInfo(read.staging);
    if (QDir::cleanPath(stagingInfo.absolutePath()) != root || !stagingInfo.fileName().startsWith(scratch::kStagingPrefix)
        || stagingInfo.fileName().size() == scratch::kStagingPrefix.size())
        return refuse(QStringLiteral("nomeia outra pasta de trabalho"));
    if (!isRealFolder(read.staging) || !isRealFolder(read.stagedPhotosFolder())
        || !isRealFolder(read.previousPhotosFolder()))
        return refuse(QStringLiteral("a pasta de trabalho não existe"));
    // The database itself was there before the swap, whatever else was.
    if (!read.previousDatabaseSuffixes.contains(QString()))
        return refuse(QStringLiteral("sem o banco anterior"));
    for (const QString &suffix : std::as_const(read.previousDatabaseSuffixes)) {
        if (std::none_of(kDatabaseFileSuffixes.begin(), kDatabaseFileSuffixes.end(),
                         [&suffix](const char *known) { return suffix == QLatin1String(known); }))
            return refuse(QStringLiteral("nomeia outro arquivo do banco"));
    }
    for (const QString &name : std::as_const(read.photoNames)) {
        if (!isPlainFileName(name))
            return refuse(QStringLiteral("nomeia uma foto fora da pasta"));
    }
    for (const QString &name : std::as_const(read.replacedPhotos)) {
        if (!read.photoNames.contains(name))
            return refuse(QStringLiteral("nomeia uma foto que não foi posta"));
    }
    return read;
}

bool RestoreJournal::rollBack() const
{
    // Nothing moves unless the previous database is aside: the swap moves
    // it first, before any other database file or photo, and it goes back
    // last, so that this holds until everything else is back. Without it
    // nothing was swapped, whatever the journal lists.
    const QString asideDatabase = database + scratch::kAsideSuffix;
    if (!existsOrLinks(asideDatabase))
        return true;
    // What stands at the database's names came with the restore, but the
    // previous companions not moved aside yet. The restored database's
    // companions go before it, and it goes before the photos: while it
    // cannot go, its photos stay with it.
    bool back = true;
    for (const char *suffix : {"-wal", "-shm", "-journal", ""}) {
        const QString current = database + QLatin1String(suffix);
        const bool previous = previousDatabaseSuffixes.contains(QLatin1String(suffix));
        if (!previous || existsOrLinks(current + scratch::kAsideSuffix))
            back = removeIfThere(current) && back;
    }
    if (!back)
        return false;
    const QDir photoFolder(photos);
    for (const QString &name : photoNames) {
        const QString placed = photoFolder.filePath(name);
        if (replacedPhotos.contains(name)) {
            back = putBack(previousPhotoPath(name), placed) && back; // not moved yet: nothing to do
            continue;
        }
        // A photo the swap placed has left the staging folder (or, copied,
        // is the same as what is still there); any other stays.
        const QString staged = stagedPhotoPath(name);
        if (existsOrLinks(placed) && (!existsOrLinks(staged) || sameBytes(staged, placed)))
            back = removeIfThere(placed) && back;
    }
    if (!back)
        return false;
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QString current = database + QLatin1String(suffix);
        if (previousDatabaseSuffixes.contains(QLatin1String(suffix)))
            back = putBack(current + scratch::kAsideSuffix, current) && back;
    }
    return back && putBack(asideDatabase, database);
}

void tidyDataFolder(const QString &databasePath)
{
    if (!mayTidy(databasePath))
        return;
    const QDir folder = QFileInfo(databasePath).absoluteDir();
    // A restore that could not be turned back keeps everything it needs:
    // its database aside and its staging folder with the previous photos.
    RestoresFound found;
    // A restore kept, cut short while it tidied up after itself.
    for (const QString &name : folder.entryList({QLatin1Char('*') + RestoreJournal::kKeptSuffix},
                                                QDir::Files | QDir::Hidden | QDir::System)) {
        if (!keyOfDatabaseFile(name.chopped(RestoreJournal::kKeptSuffix.size())))
            continue;
        found.tookEffect = true;
        if (!QFile::remove(folder.filePath(name)))
            qDebug().noquote() << "Limpeza da pasta de dados: não foi possível apagar" << folder.filePath(name);
    }
    const QStringList unsettled = settleRestoreJournals(folder, found);
    const QString ownJournal = QDir::cleanPath(RestoreJournal::pathFor(QFileInfo(databasePath).absoluteFilePath()));
    for (const QString &journal : unsettled) {
        if (QDir::cleanPath(QFileInfo(journal).absoluteFilePath()) == ownJournal)
            throw DatabaseException(QStringLiteral("Uma restauração interrompida não pôde ser desfeita em %1. "
                                                   "Feche outras janelas do Bovira e abra de novo.")
                                        .arg(databasePath));
    }
    settleAsideDatabase(databasePath, found);
    if (unsettled.isEmpty())
        removeScratch(folder, found);
    removeWorkingCopies(folder, found);
    // The user learns whether the restore they started took effect.
    if (found.tookEffect)
        notify(QStringLiteral("A última restauração foi interrompida depois de pôr os dados do backup no lugar: "
                              "os dados restaurados estão em uso."));
    else if (found.undone)
        notify(QStringLiteral("A última restauração foi interrompida antes de terminar e não teve efeito: "
                              "os dados de antes dela foram mantidos."));
}

void removeUnnamedPhotos(Connection &connection, const QString &databasePath, const QString &photoFolder)
{
    if (!mayTidy(databasePath) || !isRealFolder(photoFolder))
        return;
    QSet<QString> named;
    QSet<QString> animals;
    try {
        Statement rows(connection, "SELECT id, local_photo_path FROM cattle;", false);
        while (rows.step()) {
            animals.insert(rows.text(0));
            if (!rows.isNull(1))
                named.insert(lastComponent(rows.text(1)));
        }
        Statement uploads(connection, "SELECT payload_json FROM sync_queue WHERE entity = ?;", false);
        uploads.bind(1, QString(queue::entity::kPhotoUpload));
        while (uploads.step()) {
            const QByteArray payload = uploads.isNull(0) ? QByteArray() : uploads.text(0).toUtf8();
            const Json decoded = parseOutsideJson(std::string_view(payload.constData(), std::size_t(payload.size())));
            if (!decoded.is_object())
                continue;
            const auto path = decoded.find("local_path");
            if (path != decoded.end() && path->is_string())
                named.insert(lastComponent(QString::fromStdString(path->get<std::string>())));
        }
    } catch (const DatabaseException &error) {
        qDebug().noquote() << "Limpeza das fotos: não foi possível ler os nomes:" << error.message();
        return;
    }
    // The names the photo store writes an animal's photo under: its id, or
    // its id, a dot and eight hexadecimal digits, then ".jpg".
    static const QRegularExpression tagged(QStringLiteral("^(.+)\\.[0-9a-f]{8}$"));
    const auto animalOf = [&animals](const QString &name) -> bool {
        const QString base = name.chopped(4);
        if (animals.contains(base))
            return true;
        const QRegularExpressionMatch match = tagged.match(base);
        return match.hasMatch() && animals.contains(match.captured(1));
    };
    const QDir folder(photoFolder);
    const QFileInfoList photos = folder.entryInfoList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &photo : photos) {
        if (named.contains(photo.fileName()) || (photo.isDir() && !photo.isSymLink()) || !photo.fileName().endsWith(QLatin1String(".jpg"))
            || !animalOf(photo.fileName()))
            continue;
        if (QFile::remove(photo.absoluteFilePath()))
            qDebug().noquote() << "Limpeza das fotos: foto sem animal apagada" << photo.absoluteFilePath();
        else
            qDebug().noquote() << "Limpeza das fotos: não foi possível apagar" << photo.absoluteFilePath();
    }
}

} // namespace bovira::db
