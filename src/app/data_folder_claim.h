#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSettings;

namespace bovira {

namespace db {
class DataFolderLock;
}

// What this run of the application may do with its data folder.
struct DataFolderClaim
{
    // Held for the whole run; none when the folder is not this run's.
    std::unique_ptr<db::DataFolderLock> lock;
    // Why not, in the interface language, when there is no lock.
    QString refusal;
};

// Takes the data folder's lock before anything reads or writes in it. When
// a running Bovira holds it, nothing is written anywhere and the refusal
// says that Bovira is already open; when the folder cannot be used, it says
// why. The language is the one the preferences in `settings` hold (only
// read), else `deviceLanguage`'s.
DataFolderClaim claimDataFolder(QSettings &settings, const std::function<QString()> &deviceLanguage);

} // namespace bovira
