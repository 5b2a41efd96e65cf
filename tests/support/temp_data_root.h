#pragma once

#include <QString>
#include <QTemporaryDir>

namespace bovira::test {

// A fresh, empty Documents folder for one test; the data folder lives in it
// and goes away with it.
class TempDataRoot
{
public:
    TempDataRoot();
    ~TempDataRoot();

    QString documents() const { return m_dir.path(); }
    // Documents/Bovira, where the data files are written.
    QString dataFolder() const;
    QString filePath(const QString &relative) const;

private:
    QTemporaryDir m_dir;
};

} // namespace bovira::test
