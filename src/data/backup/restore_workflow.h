#pragma once

#include "data/backup/backup_service.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace bovira::backup {

// What a finished restore tells the user.
struct RestoreReport
{
    BackupManifest manifest;
    // The animals pointed at a photo file after the restore.
    int relinkedPhotos = 0;
};

// A restore of an archive in place of the signed-in user's data, with all
// that goes around it: a working copy of the archive, closing the database,
// the restore, reopening, relinking the photos and reopening once more, each
// new database announced through `databaseChanged`. A restore that fails
// leaves the database and the photos as they were and the database open
// again; the working copy goes whatever the outcome.
class RestoreWorkflow
{
public:
    static constexpr std::chrono::milliseconds kAfterCloseWait{250};
    static constexpr std::chrono::milliseconds kBeforeReopenWait{100};
    // Why nothing is restored without a signed-in user.
    static inline const QString kNoUserText = QStringLiteral("Sem usuário na sessão — faça login e restaure de novo.");

    // The waits go through `service`'s sleeper.
    RestoreWorkflow(BackupService service, std::function<void()> databaseChanged);

    // `user` is the signed-in user (or else the owner of the local data);
    // without one nothing is touched. `storedUser` is the user name of the
    // stored session alone, whose database opens again after a failure.
    QCoro::Task<RestoreReport> run(QString archivePath, std::optional<QString> user,
                                   std::optional<QString> storedUser);

    // Copies the archive into `folder` as "_restore_" + the current time in
    // milliseconds + ".hbx" and gives the copy's path.
    static QCoro::Task<QString> makeWorkingCopy(QString archivePath, QString folder);
    // What the user reads when the archive at `path` is not there.
    static QString missingArchiveText(const QString &path);
    // The user that the manifest names when that is not `user` (names
    // compared without regard to case or surrounding blanks); none when the
    // archive is the user's or names nobody.
    static std::optional<QString> otherOwner(const BackupManifest &manifest, const std::optional<QString> &user);

private:
    void announce();

    BackupService m_service;
    std::function<void()> m_databaseChanged;
};

} // namespace bovira::backup
