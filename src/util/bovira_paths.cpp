/*
 * Works out where the application keeps its data and creates those folders on demand. The parent
 * folder and the server folder are process-wide settings, and both feed resolveHome, which builds
 * the path, makes it and remembers it. homeDir and publicHomeDir pass separate remembered slots to
 * that same routine, and the export and backup folders are made below the public one. Either
 * setter empties both slots, so the next request resolves again.
 */
#include "util/bovira_paths.h"

#include "util/errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace bovira {

namespace {

QString &documentsOverride()
{
    static QString directory;
    return directory;
}

QString &serverFolder()
{
    static QString name;
    return name;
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

void BoviraPaths::setServerFolder(const QString &name)
{
    Q_ASSERT(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && name != QLatin1String("..")
             && name != QLatin1String("."));
    serverFolder() = name;
    rememberedHome().clear();
    rememberedPublicHome().clear();
}

QString BoviraPaths::serverFolderName(const QUrl &apiBaseUrl)
{
    // The readable part comes first: port 8443 and path /v1 add "_8443_v1" to the host, since each
    // run of characters outside the allowed set becomes a single underscore.
    QString name = apiBaseUrl.host().toLower();
    if (apiBaseUrl.port() >= 0)
        name += QLatin1Char('_') + QString::number(apiBaseUrl.port());
    name += apiBaseUrl.path();
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9.-]+"));
    name = name.toLower().replace(outside, QStringLiteral("_"));
    // Without leading dots the name can be neither "." nor "..", which setServerFolder refuses.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // The digest also covers the scheme, which the readable part leaves out; user info is removed
    // first, so a login does not change the folder.
    const QByteArray whole = apiBaseUrl.toString(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash).toUtf8();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex());
    // At most 64 + 1 + 10 = 75 characters. The cut can make two long names equal, and the digest
    // then tells them apart.
    return name.left(64) + QLatin1Char('-') + digest.left(10);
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
    // The remembered path counts only while the folder exists; one deleted during the run is made
    // again below.
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;

    QString home = QDir::cleanPath(QDir(documentsDirectory()).absoluteFilePath(QStringLiteral("Bovira")));
    if (!serverFolder().isEmpty())
        home = QDir(home).filePath(QStringLiteral("servers/") + serverFolder());
    if (!QFileInfo(home).isDir() && !QDir().mkpath(home))
        throw StateError(QStringLiteral("Não foi possível criar a pasta de dados %1.").arg(home));
    // Stored only after the folder is there, so a failed attempt is repeated at the next call.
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
