#include "data/db/local_database.h"

#include "data/db/data_folder_files.h"
#include "data/platform/bovira_paths.h"
#include "util/async_mutex.h"

#include <QCoroTimer>
#include <QDir>
#include <QRegularExpression>

namespace bovira::db {

namespace {

struct HolderState
{
    std::shared_ptr<AppDatabase> open;
    QString userKey;
    LocalDatabase::Sleeper sleeper;
    AsyncMutex lock;
};

HolderState &state()
{
    static HolderState holder;
    return holder;
}

constexpr qsizetype kMaxKeyLength = 48;

// Keys are safe file-name parts, but "." and ".." would name the parent of the
// photo folder: they get a folder of underscores instead.
QString photoFolderName(const QString &key)
{
    if (key.isEmpty())
        return QStringLiteral("_default");
    if (key == QLatin1String(".") || key == QLatin1String(".."))
        return QString(key.size(), QLatin1Char('_'));
    return key;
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

QString LocalDatabase::databaseFile(const QString &key)
{
    const QString name = key.isEmpty() ? QStringLiteral("bovira_local.sqlite")
                                       : QStringLiteral("bovira_user_") + key + QStringLiteral(".sqlite");
    return QDir(BoviraPaths::homeDir()).filePath(name);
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

std::shared_ptr<AppDatabase> LocalDatabase::makeDatabase(const QString &key)
{
    return std::make_shared<AppDatabase>([key] {
        const QString path = databaseFile(key);
        tidyDataFolder(path);
        return path;
    });
}

std::shared_ptr<AppDatabase> LocalDatabase::instance()
{
    HolderState &holder = state();
    if (!holder.open)
        holder.open = makeDatabase(holder.userKey);
    return holder.open;
}

QCoro::Task<std::shared_ptr<AppDatabase>> LocalDatabase::openForUser(QString rawUserName, bool forceReopen)
{
    HolderState &holder = state();
    const QString key = userKey(rawUserName);
    co_await holder.lock.lock();
    AsyncMutex::Guard guard(holder.lock);

    // Always co_return a value of our own: QCoro moves from a returned lvalue.
    if (!forceReopen && holder.open && holder.userKey == key) {
        std::shared_ptr<AppDatabase> open = holder.open;
        co_return open;
    }
    co_await disposeLocked();
    holder.userKey = key;
    std::shared_ptr<AppDatabase> opened = makeDatabase(key);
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
    // A file that was never opened has nothing to checkpoint.
    if (database->isOpened()) {
        for (const char *pragma : {"PRAGMA wal_checkpoint(TRUNCATE);", "PRAGMA journal_mode=DELETE;"}) {
            try {
                database->customStatement(QLatin1String(pragma));
            } catch (const BoviraException &) {
                // Closing goes on whatever the file says.
            }
        }
    }
    database->close();
    co_await sleep(kDisposeWait);
}

std::chrono::milliseconds LocalDatabase::reopenWait(int attempt)
{
    return std::chrono::milliseconds(200 + 150 * attempt);
}

QCoro::Task<std::shared_ptr<AppDatabase>> LocalDatabase::reopenWritableForUser(QString rawUserName)
{
    HolderState &holder = state();
    const QString key = userKey(rawUserName);
    co_await holder.lock.lock();
    AsyncMutex::Guard guard(holder.lock);

    QString lastError;
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        co_await disposeLocked();
        co_await sleep(reopenWait(attempt));
        holder.userKey = key;
        holder.open = makeDatabase(key);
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
