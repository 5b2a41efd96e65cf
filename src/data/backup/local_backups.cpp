/*
 * Builds the lists of backup archives found directly in a folder, newest first, as entries ready
 * to show. Both listings hand a name filter to one shared scan, which sorts and cuts the files,
 * and then turn each survivor into a path, a title and a time text. For automatic backups the file
 * name is the sole source of owner, reason and time, read by cutting it at underscores. Nothing is
 * kept between calls and no archive is opened.
 */
#include "data/backup/local_backups.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>

namespace bovira::backup {

namespace {

const QLatin1String kExtension(".hbx");
const QLatin1String kAutoPrefix("auto");

bool hasArchiveExtension(const QString &fileName)
{
    return fileName.endsWith(kExtension, Qt::CaseInsensitive);
}

// The name without a final ".hbx" in any letter case, cut at every "_".
QStringList nameParts(const QString &fileName)
{
    QString base = fileName;
    if (hasArchiveExtension(base))
        base.chop(kExtension.size());
    return base.split(QLatin1Char('_'));
}

// The files directly in `folder` that `keep` accepts, newest first, at most
// `limit`.
template <typename Keep>
QList<QFileInfo> newestFiles(const QString &folder, int limit, Keep &&keep)
{
    QList<QFileInfo> files;
    const QDir dir(folder);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
        // The System flag also lists broken links and special files such as pipes; isFile() drops
        // those.
        if (entry.isFile() && keep(entry.fileName()))
            files.append(entry);
    }
    // A merge sort: safe even where unreadable times make the order partial.
    std::stable_sort(files.begin(), files.end(), &LocalBackups::byTime);
    // Cutting comes after sorting, so it is the oldest files that fall away.
    if (files.size() > limit)
        files.resize(limit);
    return files;
}

} // namespace

// Judges by name alone, so an automatic backup lying in the same folder is listed here too.
QList<LocalBackup> LocalBackups::manual(const QString &folder)
{
    QList<LocalBackup> backups;
    const QList<QFileInfo> files = newestFiles(folder, kMaxManual, [](const QString &name) {
        return hasArchiveExtension(name) && !name.startsWith(kWorkingCopyPrefix);
    });
    for (const QFileInfo &file : files)
        backups.append({file.filePath(), false, file.fileName(), fileWhen(file)});
    return backups;
}

QList<LocalBackup> LocalBackups::automatic(const QString &folder, const QString &userKey)
{
    QList<LocalBackup> backups;
    if (userKey.isEmpty())
        return backups;
    const QList<QFileInfo> files = newestFiles(folder, kMaxAutomatic, [&userKey](const QString &name) {
        return isAutomaticBackupOf(name, userKey);
    });
    for (const QFileInfo &file : files) {
        const QString name = file.fileName();
        backups.append({file.filePath(), true, prettyAutoName(name),
                        autoReason(name) + QStringLiteral(" · ") + fileWhen(file)});
    }
    return backups;
}

bool LocalBackups::isAutomaticBackupOf(const QString &fileName, const QString &userKey)
{
    if (userKey.isEmpty() || !hasArchiveExtension(fileName))
        return false;
    // The closing "_" keeps the key "ana" from matching a file of "anabel".
    const QString prefix = kAutoPrefix + QLatin1Char('_') + userKey + QLatin1Char('_');
    if (!fileName.startsWith(prefix))
        return false;
    // What follows the key: the reason and the time.
    const QStringList rest = nameParts(fileName.mid(prefix.size()));
    // Exactly two parts may remain. For the key "ana", "auto_ana_x.com_exit_T1.hbx" leaves
    // "x.com", "exit" and "T1", so that file of the user "ana_x.com" is refused.
    return rest.size() == 2 && !rest.at(0).isEmpty() && !rest.at(1).isEmpty();
}

QString LocalBackups::autoReason(const QString &fileName)
{
    const QStringList parts = nameParts(fileName);
    // With exactly three parts there is no time after the reason, so the last part is taken below.
    if (parts.size() < 3 || parts.first() != kAutoPrefix)
        return QStringLiteral("Automático");
    // The reason stands just before the time, also when the user key holds
    // "_" itself (a name such as "ana@x.com" gives the key "ana_x.com").
    const QString reason = parts.size() > 3 ? parts.at(parts.size() - 2) : parts.at(2);
    if (reason == QLatin1String("logout"))
        return QStringLiteral("Ao sair da conta");
    if (reason == QLatin1String("exit"))
        return QStringLiteral("Ao fechar o app");
    if (reason == QLatin1String("lifecycle"))
        return QStringLiteral("Automático (app em 2º plano)");
    if (reason == QLatin1String("update"))
        return QStringLiteral("Antes de atualizar o app");
    return QStringLiteral("Automático (") + reason + QLatin1Char(')');
}

// Shortens a full automatic name to its time: "auto_ana_exit_2024-05-01T10-30.hbx" gives
// "2024-05-01 10-30". Names of three parts or fewer come back whole, extension included.
QString LocalBackups::prettyAutoName(const QString &fileName)
{
    const QStringList parts = nameParts(fileName);
    if (parts.size() <= 3 || parts.first() != kAutoPrefix)
        return fileName;
    QString time = parts.last();
    return time.replace(QLatin1Char('T'), QLatin1Char(' '));
}

QString LocalBackups::fileWhen(const QFileInfo &file)
{
    const QDateTime modified = file.lastModified();
    if (!modified.isValid())
        return {};
    return modified.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// Newest first. When either time is unreadable, the pair falls back to descending path order.
bool LocalBackups::byTime(const QFileInfo &a, const QFileInfo &b)
{
    const QDateTime first = a.lastModified();
    const QDateTime second = b.lastModified();
    if (!first.isValid() || !second.isValid())
        return a.filePath() > b.filePath();
    return first > second;
}

} // namespace bovira::backup
