/*
 * Finds the data folder and creates it when needed. The override, if set, takes the place of the
 * system's Documents folder, and the result is remembered for later calls.
 */
#include "data/platform/bovira_paths.h"

#include "util/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace bovira {

namespace {

QString &documentsOverride()
{
    static QString directory;
    return directory;
}

QString &rememberedHome()
{
    static QString directory;
    return directory;
}

} // namespace

void BoviraPaths::setDocumentsDirectory(const QString &directory)
{
    documentsOverride() = directory;
    // Without this, homeDir would go on returning the folder under the previous parent for as long
    // as it exists.
    rememberedHome().clear();
}

QString BoviraPaths::documentsDirectory()
{
    if (!documentsOverride().isEmpty())
        return documentsOverride();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw StateError(QStringLiteral("Pasta Documentos do usuário não encontrada."));
    return documents;
}

QString BoviraPaths::homeDir()
{
    QString &remembered = rememberedHome();
    // The remembered path is checked on each call, so a folder deleted meanwhile is created again
    // below.
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;

    const QString home = QDir(documentsDirectory()).filePath(QStringLiteral("Bovira"));
    if (!QFileInfo(home).isDir() && !QDir().mkpath(home))
        throw StateError(QStringLiteral("Não foi possível criar a pasta de dados %1.").arg(home));
    remembered = home;
    return home;
}

} // namespace bovira
