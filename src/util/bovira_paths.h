#pragma once

#include <QString>

class QUrl;

namespace bovira {

// The application's data folder and its subfolders.
class BoviraPaths
{
public:
    // The data folder: the user's Documents folder joined with "Bovira", as
    // an absolute path, created with its parents when missing. Throws StateError when no
    // Documents folder is known or the folder cannot be created.
    static QString homeDir();

    // The same folder, remembered apart from homeDir; exports and backups
    // hang below it. Throws StateError like homeDir.
    static QString publicHomeDir();

    // publicHomeDir joined with "exports", created on every call.
    static QString exportsDir();

    // publicHomeDir joined with "auto-backups", created on every call.
    static QString autoBackupsDir();

    // Puts the data folder under another parent instead of the user's
    // Documents folder (tests, portable set-ups); a relative one is taken
    // from the working folder now. Empty restores the default.
    static void setDocumentsDirectory(const QString &directory);

    // Keeps this run's data apart, in the folder "servers/<name>" below the
    // default one: the data of a server other than the build's, which must
    // never mix with another server's. `name` is one plain folder name;
    // empty restores the default.
    static void setServerFolder(const QString &name);
    // The folder name of a server's data, made from its REST address: host,
    // port and path as one plain name, and a digest of the whole address, so
    // that two addresses that read alike never share a folder.
    static QString serverFolderName(const QUrl &apiBaseUrl);

private:
    static QString documentsDirectory();
    static QString resolveHome(QString &remembered);
    static QString subfolder(const QString &name);
};

} // namespace bovira
