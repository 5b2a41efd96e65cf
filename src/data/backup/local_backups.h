#pragma once

#include "data/db/data_folder_files.h"

#include <QFileInfo>
#include <QList>
#include <QString>

namespace bovira::backup {

// One archive of the backup page's lists: its file and the two lines of its
// tile.
struct LocalBackup
{
    QString path;
    bool isAuto = false;
    QString title;
    QString subtitle;

    friend bool operator==(const LocalBackup &, const LocalBackup &) = default;
};

// The backup archives kept on this computer as the backup page lists them:
// the manual ones in the exports folder and the signed-in user's automatic
// ones, newest first.
class LocalBackups
{
public:
    LocalBackups() = delete;

    static constexpr int kMaxManual = 20;
    static constexpr int kMaxAutomatic = 40;
    // The name of a restore's working copy in the exports folder starts so.
    static inline const QString kWorkingCopyPrefix = db::scratch::kWorkingCopyPrefix;

    // The ".hbx" files directly in `folder` (any letter case), working
    // copies left out; at most kMaxManual.
    static QList<LocalBackup> manual(const QString &folder);
    // The automatic backups of the user key `userKey` directly in `folder`;
    // at most kMaxAutomatic. None for an empty key.
    static QList<LocalBackup> automatic(const QString &folder, const QString &userKey);

    // Whether `fileName` is an automatic backup of `userKey`: "auto_", the
    // key, "_", a reason, "_", a time and ".hbx". The reason and the time
    // hold no "_", so keys that begin alike ("ana", "ana_b") never share a
    // file.
    static bool isAutomaticBackupOf(const QString &fileName, const QString &userKey);
    // The label of an automatic backup's reason ("Ao fechar o app").
    static QString autoReason(const QString &fileName);
    // The title of an automatic backup: its time, date and time apart.
    static QString prettyAutoName(const QString &fileName);
    // The file's modification time, local, "dd/MM/yyyy HH:mm"; "" when it
    // cannot be read.
    static QString fileWhen(const QFileInfo &file);
    // The file modified later first; when either time cannot be read, the
    // greater path first.
    static bool byTime(const QFileInfo &a, const QFileInfo &b);
};

} // namespace bovira::backup
