#pragma once

#include "data/auth/auth_repository.h"
#include "data/backup/backup_service.h"
#include "util/shared_run.h"

#include <QObject>

#include <functional>

namespace bovira {

class TokenStore;

// Ties the account to the local database: signing in, a registered user and
// the stored session open that user's file; signing out backs up, clears the
// credentials and closes it. Also writes the automatic backups, one at a time.
class SessionService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kKeptAutoBackups = 20;

    SessionService(AuthRepository &auth, TokenStore &tokens, std::function<void()> onDatabaseChanged,
                   backup::BackupService backupService = backup::BackupService(), QObject *parent = nullptr);

    QCoro::Task<> login(QString password, QString username);
    QCoro::Task<> bindLoggedInUser(QString username);
    QCoro::Task<> openExistingSession();
    QCoro::Task<LogoutResult> logout();
    // The archive written for `reason`, or none when no database is open or
    // no user is known. A backup already running answers for this one too.
    QCoro::Task<std::optional<QString>> autoBackup(QString reason);
    bool isAutoBackupRunning() const { return m_backupRun.isRunning(); }

    // "auto_" + key + "_" + reason + "_" + stamp + ".hbx"
    static QString autoBackupFileName(const QString &userKey, const QString &reason, const QDateTime &localTime);
    static QString cleanReason(const QString &reason);
    // Keeps the newest archives of this key (by the time in their names) and
    // always `justWritten`; deletes the rest of this key's archives only.
    static void pruneAutoBackups(const QString &folder, const QString &userKey, const QString &justWritten);

private:
    QCoro::Task<> openFor(QString username);
    QCoro::Task<std::optional<QString>> runAutoBackup(QString reason);

    AuthRepository &m_auth;
    TokenStore &m_tokens;
    std::function<void()> m_onDatabaseChanged;
    backup::BackupService m_backup;
    SharedRun<std::optional<QString>> m_backupRun;
};

} // namespace bovira
