/*
 * Keeps the credentials, the open local database and the recorded data owner in step as a user
 * comes and goes. Signing in and resuming a session both end in openFor, which opens the user's
 * database, runs the change callback and then records the name. logout goes the other way: a
 * backup while the database is still open, then the credentials, the database and the data owner.
 * Automatic backups pass through one shared run, write an archive whose name carries key, reason
 * and time, and then prune older archives by reading those names back.
 */
#include "data/auth/session_service.h"

#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "util/bovira_paths.h"
#include "util/clock.h"
#include "util/code_pages.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace bovira {

namespace {

// pruneAutoBackups deletes only archives whose reason is listed here or is that of the archive
// just written; files under another reason stay on the disk.
const QStringList kKnownReasons{QStringLiteral("exit"), QStringLiteral("lifecycle"), QStringLiteral("logout"),
                                QStringLiteral("update")};

} // namespace

SessionService::SessionService(AuthRepository &auth, TokenStore &tokens, std::function<void()> onDatabaseChanged,
                               backup::BackupService backupService, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_tokens(tokens)
    , m_onDatabaseChanged(std::move(onDatabaseChanged))
    , m_backup(std::move(backupService))
{
}

QString SessionService::cleanReason(const QString &reason)
{
    // Capitals are dropped, not lowered: "Exit 2" becomes "xit2".
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9_-]+"));
    QString cleaned = reason;
    return cleaned.remove(outside);
}

QString SessionService::autoBackupFileName(const QString &userKey, const QString &reason, const QDateTime &localTime)
{
    // Fixed-width fields from the year down to the milliseconds let pruneAutoBackups order
    // archives by comparing text. Hyphens stand in the time because Windows refuses colons in file
    // names.
    const QString stamp = localTime.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss-zzz"));
    return QStringLiteral("auto_") + userKey + QLatin1Char('_') + cleanReason(reason) + QLatin1Char('_') + stamp
           + QStringLiteral(".hbx");
}

void SessionService::pruneAutoBackups(const QString &folder, const QString &userKey, const QString &justWritten)
{
    // The reason must be a known one (or the one just written): with keys
    // "ana" and "ana_b", "auto_ana_b_exit_..." is not one of ana's archives.
    QStringList reasons = kKnownReasons;
    const QString writtenName = QFileInfo(justWritten).fileName();
    const QString prefix = QStringLiteral("auto_") + userKey + QLatin1Char('_');
    // The stamp is anchored at the end of the name, so all that lies between the prefix and the
    // match is the reason, underscores included. In "auto_ana_exit_<stamp>.hbx" the prefix takes 9
    // characters and the match starts at 13, so mid(9, 4) gives "exit".
    const QRegularExpression stampPattern(QStringLiteral("_(\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}-\\d{3}(?:\\d{3})?)\\.hbx$"));
    if (writtenName.startsWith(prefix)) {
        const QRegularExpressionMatch match = stampPattern.match(writtenName);
        if (match.hasMatch())
            reasons << writtenName.mid(prefix.size(), match.capturedStart() - prefix.size());
    }

    struct Archive
    {
        QString stamp;
        QString path;
    };
    QList<Archive> archives;
    const QDir dir(folder);
    for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString name = file.fileName();
        if (!name.startsWith(prefix))
            continue;
        const QRegularExpressionMatch match = stampPattern.match(name);
        if (!match.hasMatch())
            continue;
        const QString reason = name.mid(prefix.size(), match.capturedStart() - prefix.size());
        if (!reasons.contains(reason))
            continue;
        archives.append({match.captured(1), file.absoluteFilePath()});
    }
    // Newest first; equal stamps are ordered by path, so the result does not depend on the
    // directory listing.
    std::sort(archives.begin(), archives.end(), [](const Archive &a, const Archive &b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.path > b.path;
    });
    const QString written = QFileInfo(justWritten).absoluteFilePath();
    int kept = 0;
    for (const Archive &archive : archives) {
        // With kKeptAutoBackups at 20, 19 other archives stay beside the one just written. That
        // one is not counted and stays wherever it sorts, even when a clock set back makes it look
        // old.
        if (archive.path == written || kept < kKeptAutoBackups - 1) {
            if (archive.path != written)
                ++kept;
            continue;
        }
        QFile::remove(archive.path); // one that cannot go stays
    }
}

QCoro::Task<> SessionService::openFor(QString username)
{
    // An opening that throws ends here, before the callback runs and the data owner is replaced.
    co_await db::LocalDatabase::openForUser(username);
    // The user's work starts: the code of its syncs and backups is mapped
    // now, on a worker, not read from the disk as each first runs.
    code::mapOwnCodeInBackground();
    if (m_onDatabaseChanged)
        m_onDatabaseChanged();
    m_tokens.setDataOwner(username);
}

QCoro::Task<> SessionService::login(QString password, QString username)
{
    const QString name = username.trimmed();
    // Should this throw, openFor is not reached and the local database stays as it was.
    co_await m_auth.login(password, name);
    co_await openFor(name);
}

QCoro::Task<> SessionService::bindLoggedInUser(QString username)
{
    co_await openFor(username.trimmed());
}

QCoro::Task<> SessionService::openExistingSession()
{
    const std::optional<QString> username = co_await m_tokens.readUsername();
    if (!username || username->isEmpty())
        throw StateError(QStringLiteral("Sem usuário na sessão"));
    co_await openFor(*username);
}

QCoro::Task<LogoutResult> SessionService::logout()
{
    LogoutResult result;
    try {
        // The backup needs the open database and the stored user name, so it comes before the
        // steps that take them away.
        result.backupPath = co_await autoBackup(QStringLiteral("logout"));
    } catch (const BoviraException &error) {
        // Signing out goes on without the backup; the user hears why.
        result.backupFailure = error.message();
    }
    bool cleared = true;
    try {
        co_await m_auth.logout();
    } catch (const BoviraException &) {
        cleared = false;
    }
    // C++ allows no co_await inside a catch handler, so the flag carries the failure out to here,
    // where the tokens are cleared directly.
    if (!cleared)
        co_await m_tokens.clear();
    co_await db::LocalDatabase::disposeInstance();
    if (m_onDatabaseChanged)
        m_onDatabaseChanged();
    // TokenStore::clear leaves the data owner alone, so it is removed here, once the database is
    // closed.
    m_tokens.setDataOwner(std::nullopt);
    co_return result;
}

QCoro::Task<std::optional<QString>> SessionService::autoBackup(QString reason)
{
    return m_backupRun.run([this, reason]() -> QCoro::Task<std::optional<QString>> {
        try {
            std::optional<QString> path = co_await runAutoBackup(reason);
            co_return path;
        } catch (const BoviraException &error) {
            // The message is kept but the type becomes BackupException, whichever BoviraException
            // stopped the run.
            throw backup::BackupException(error.message());
        }
    });
}

QCoro::Task<std::optional<QString>> SessionService::runAutoBackup(QString reason)
{
    if (!db::LocalDatabase::isOpen())
        co_return std::nullopt;
    std::optional<QString> username;
    try {
        username = co_await m_tokens.readUsername();
    } catch (const BoviraException &) {
        // Without the secure store the data owner still names the archive.
    }
    // An absent or empty stored name falls back to the data owner too, not just a failed read.
    if (!username || username->isEmpty())
        username = m_tokens.readDataOwner();
    if (!username || username->isEmpty())
        co_return std::nullopt;

    const QString folder = BoviraPaths::autoBackupsDir();
    const QString key = db::LocalDatabase::resolveUserKey(*username);
    const QString path = QDir(folder).filePath(autoBackupFileName(key, reason, Clock::current().nowUtc()));
    const QString written = co_await m_backup.exportHbx(db::LocalDatabase::instance(), path, *username);
    // A failed export throws before this line, so older archives go only once the new one is
    // written.
    pruneAutoBackups(folder, key, written);
    co_return written;
}

} // namespace bovira
