#pragma once

#include <QString>

namespace bovira {

// The application's data folder and its subfolders.
class BoviraPaths
{
public:
    // The data folder: the user's Documents folder joined with "Bovira",
    // created with its parents when missing. Throws StateError when no
    // Documents folder is known or the folder cannot be created.
    static QString homeDir();

    // Puts the data folder under another parent instead of the user's
    // Documents folder (tests, portable set-ups); empty restores the default.
    static void setDocumentsDirectory(const QString &directory);

private:
    static QString documentsDirectory();
};

} // namespace bovira
