#pragma once

#include <QString>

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

private:
    static QString documentsDirectory();
    static QString resolveHome(QString &remembered);
    static QString subfolder(const QString &name);
};

} // namespace bovira
