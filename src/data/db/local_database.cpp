#include "data/db/local_database.h"
#include "util/checked_file.h"

#include "data/db/data_folder_files.h"
#include "util/async_mutex.h"
#include "util/bovira_paths.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <optional>

namespace bovira::db {

namespace {

struct HolderState
{
    std::shared_ptr<AppDatabase> open;
    QString userKey;
    // The trimmed user name that `userKey` was resolved for.
    QString userName;
    LocalDatabase::Sleeper sleeper;
    AsyncMutex lock;
};

HolderState &state()
{
    static HolderState holder;
    return holder;
}

constexpr qsizetype kMaxKeyLength = 48;

constexpr qsizetype kShortDigestLength = 10;

// What two user names are compared by: the same owner when these are equal.
QString ownerIdentity(const QString &userName)
{
    return userName.trimmed().toCaseFolded();
}

QString nameDigest(const QString &userName)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(ownerIdentity(userName).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// An owner file holds one user name; anything much longer is not one.
constexpr qint64 kMaxOwnerFileBytes = 64 * 1024;

// The user name recorded as the key's owner; none when no owner is recorded.
// An owner file that is empty, unreadable or not a name in UTF-8 (a write cut
// short, a power cut that left zeros) records nobody either: the key stays
// with the database it names and goes to the next user who opens it, who is
// written down again. Sending that user to a new, empty file would hide the
// herd and its unsent changes.
std::optional<QString> recordedOwner(const QString &key)
{
    QFile file(LocalDatabase::ownerFile(key));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "Dono dos dados ilegível em" << file.fileName() << ":" << file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxOwnerFileBytes + 1);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    const QString owner = text.trimmed();
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxOwnerFileBytes || utf8.hasError()
        || owner.contains(QChar(0)) || owner.isEmpty()) {
        qDebug().noquote() << "Dono dos dados ilegível em" << file.fileName();
        return std::nullopt;
    }
    return owner;
}

bool ownedBy(const QString &key, const QString &userName)
{
    const std::optional<QString> owner = recordedOwner(key);
    return !owner || ownerIdentity(*owner) == ownerIdentity(userName);
}

// Records `userName` as the key's owner unless it already is; fails when the
// key has gone to another owner since it was resolved.
void claimKey(const QString &key, const QString &userName)
{
    const std::optional<QString> owner = recordedOwner(key);
    if (owner) {
        if (ownerIdentity(*owner) != ownerIdentity(userName))
            throw DatabaseException(QStringLiteral("Os dados em %1 pertencem a outra conta.")
                                        .arg(LocalDatabase::databaseFile(key)));
        return;
    }
    const QString path = LocalDatabase::ownerFile(key);
    // A broken owner file goes first: written over, it would pass on its
    // permissions to the new one.
    if (QFileInfo(path).isFile() && !QFile::remove(path))
        qDebug().noquote() << "Não foi possível apagar o dono dos dados ilegível em" << path;
    CheckedFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open() || !file.write(userName.toUtf8())
        || !file.commit())
        throw DatabaseException(QStringLiteral("Não foi possível registrar o dono dos dados em %1.").arg(path));
}

} // namespace

QString LocalDatabase::userKey(const QString &rawUserName)
{
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9._-]+"));
    QString key = rawUserName.trimmed().toLower();
    key.replace(outside, QStringLiteral("_"));
    if (key.isEmpty())
        return QStringLiteral("user");
    if (key.size() > kMaxKeyLength)
        key.truncate(kMaxKeyLength);
    return key;
}

QString LocalDatabase::resolveUserKey(const QString &rawUserName)
{
    const QString name = rawUserName.trimmed();
    const QString key = userKey(name);
    if (ownedBy(key, name))
        return key;
    const QString digest = nameDigest(name);
    const QString shortKey = key + QLatin1Char('_') + digest.left(kShortDigestLength);
    if (ownedBy(shortKey, name))
        return shortKey;
    // Longer than any plain key: no other name resolves to it.
    return key + QLatin1Char('_') + digest;
}

QString LocalDatabase::ownerFile(const QString &key)
{
    return QDir(BoviraPaths::homeDir()).filePath(QStringLiteral("bovira_user_") + key + QStringLiteral(".owner"));
}

QString LocalDatabase::databaseFile(const QString &key)
{
    return QDir(BoviraPaths::homeDir()).filePath(databaseFileName(key));
}

QString LocalDatabase::currentDatabaseFile()
{
    return databaseFile(state().userKey);
}

QString LocalDatabase::photosDirectory()
{
    const QString folder = QDir(BoviraPaths::homeDir())
                               .filePath(QStringLiteral("photos/") + photoFolderName(state().userKey));
    if (!QDir().mkpath(folder))
        throw StateError(QStringLiteral("Não foi possível criar a pasta de fotos %1.").arg(folder));
    return folder;
}

QString LocalDatabase::currentUserKey()
{
    return state().userKey;
}

bool LocalDatabase::isOpen()
{
    return state().open != nullptr;
}

std::shared_ptr<AppDatabase> LocalDatabase::makeDatabase(const QString &key, const QString &owner, PhotoSweep sweep)
{
    auto database = std::make_shared<AppDatabase>([key, owner] {
        const QString path = databaseFile(key);
        tidyDataFolder(path);
        if (!key.isEmpty())
            claimKey(key, owner);
        return path;
    });
    if (sweep == PhotoSweep::Skip)
        return database;
    database->setSchemaReady([key](Connection &connection) {
        // Photos whose writing was cut short before their row was committed.
        const QString home = BoviraPaths::homeDir();
        removeUnnamedPhotos(connection, databaseFile(key),
                            QDir(home).filePath(QStringLiteral("photos/") + photoFolderName(key)));
    });
    return database;
}

std::shared_ptr<AppDatabase> LocalDatabase::instance()
{
    HolderState &holder = state();
    if (!holder.open)
        holder.open = makeDatabase(holder.userKey, holder.userName);
    return holder.open;
}

QCoro::Task<std::shared_ptr<AppDatabase>> LocalDatabase::openForUser(QString rawUserName, bool forceReopen)
{
    HolderState &holder = state();
    co_await holder.lock.lock();
    AsyncMutex::Guard guard(holder.lock);
    const QString name = rawUserName.trimmed();
    const QString key = resolveUserKey(name);

    // Always co_return a value of our own: QCoro moves from a returned lvalue.
    if (!forceReopen && holder.open && holder.userKey == key) {
        std::shared_ptr<AppDatabase> open = holder.open;
        co_return open;
    }
    co_await disposeLocked();
    holder.userKey = key;
    holder.userName = name;
    std::shared_ptr<AppDatabase> opened = makeDatabase(key, name);
    holder.open = opened;
    co_return opened;
}

QCoro::Task<> LocalDatabase::disposeInstance()
{
    HolderState &holder = state();
    co_await holder.lock.lock();
    AsyncMutex::Guard guard(holder.lock);
    co_await disposeLocked();
}

QCoro::Task<> LocalDatabase::disposeLocked()
{
    std::shared_ptr<AppDatabase> database = std::exchange(state().open, nullptr);
    if (!database) {
        co_await sleep(kEmptyDisposeWait);
        co_return;
    }
    // A transaction in slices (a pull) ends before the file closes.
    const AsyncMutex::Guard writing = co_await database->writeLock();
    // The log is checkpointed and truncated and the rollback journal set back
    // after the connection closed, off the interface thread. A file that was
    // never opened has nothing to checkpoint.
    co_await database->closeAndSettle();
    co_await sleep(kDisposeWait);
}

std::chrono::milliseconds LocalDatabase::reopenWait(int attempt)
{
    return std::chrono::milliseconds(200 + 150 * attempt);
}

QCoro::Task<std::shared_ptr<AppDatabase>> LocalDatabase::reopenWritableForUser(QString rawUserName)
{
    HolderState &holder = state();
    co_await holder.lock.lock();
    AsyncMutex::Guard guard(holder.lock);
    const QString name = rawUserName.trimmed();
    const QString key = resolveUserKey(name);

    QString lastError;
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        co_await disposeLocked();
        co_await sleep(reopenWait(attempt));
        holder.userKey = key;
        holder.userName = name;
        // The photos are relinked after this reopening: until then a restored
        // photo may have no row naming it, and stays.
        holder.open = makeDatabase(key, name, PhotoSweep::Skip);
        std::shared_ptr<AppDatabase> database = holder.open;
        try {
            database->customSelect(QStringLiteral("SELECT 1 AS ok"));
            database->customStatement(QStringLiteral("CREATE TABLE IF NOT EXISTS _restore_probe (x INTEGER);"));
            database->customStatement(QStringLiteral("INSERT INTO _restore_probe (x) VALUES (1);"));
            database->customStatement(QStringLiteral("DROP TABLE IF EXISTS _restore_probe;"));
            co_return database;
        } catch (const BoviraException &error) {
            lastError = error.message();
        }
        co_await disposeLocked();
    }
    throw StateError(QStringLiteral("SQLite não ficou gravável após restore (tente fechar o app e abrir de novo). ")
                     + lastError);
}

void LocalDatabase::setSleeper(Sleeper sleeper)
{
    state().sleeper = std::move(sleeper);
}

QCoro::Task<> LocalDatabase::sleep(std::chrono::milliseconds duration)
{
    if (state().sleeper)
        co_await state().sleeper(duration);
    else
        co_await QCoro::sleepFor(duration);
}

} // namespace bovira::db
