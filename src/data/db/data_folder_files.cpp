#include "data/db/data_folder_files.h"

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
                   || name.endsWith(scratch::kOldTemporarySuffix)) {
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

void tidyDataFolder(const QString &databasePath)
{
    if (DataFolderWork::running())
        return;
    settleAsideDatabase(databasePath);
    removeScratch(QFileInfo(databasePath).absoluteDir());
}

} // namespace bovira::db
