#include "util/bovira_paths.h"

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

QString &rememberedPublicHome()
{
    static QString directory;
    return directory;
}

} // namespace

void BoviraPaths::setDocumentsDirectory(const QString &directory)
{
    // Absolute from here on: every path made from it names the same place
    // whatever the working folder is later.
    documentsOverride() = directory.isEmpty() ? QString() : QFileInfo(directory).absoluteFilePath();
    rememberedHome().clear();
    rememberedPublicHome().clear();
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
    return resolveHome(rememberedHome());
}

QString BoviraPaths::publicHomeDir()
{
    return resolveHome(rememberedPublicHome());
}

QString BoviraPaths::exportsDir()
{
    return subfolder(QStringLiteral("exports"));
}

QString BoviraPaths::autoBackupsDir()
{
    return subfolder(QStringLiteral("auto-backups"));
}

QString BoviraPaths::resolveHome(QString &remembered)
{
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;

    const QString home = QDir::cleanPath(QDir(documentsDirectory()).absoluteFilePath(QStringLiteral("Bovira")));
    if (!QFileInfo(home).isDir() && !QDir().mkpath(home))
        throw StateError(QStringLiteral("Não foi possível criar a pasta de dados %1.").arg(home));
    remembered = home;
    return home;
}

QString BoviraPaths::subfolder(const QString &name)
{
    const QString folder = QDir(publicHomeDir()).filePath(name);
    if (!QDir().mkpath(folder))
        throw StateError(QStringLiteral("Não foi possível criar a pasta %1.").arg(folder));
    return folder;
}

} // namespace bovira
