#include "support/temp_data_root.h"

#include "util/bovira_paths.h"

#include <QDir>

namespace bovira::test {

TempDataRoot::TempDataRoot()
{
    BoviraPaths::setDocumentsDirectory(m_dir.path());
}

TempDataRoot::~TempDataRoot()
{
    BoviraPaths::setDocumentsDirectory({});
}

QString TempDataRoot::dataFolder() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("Bovira"));
}

QString TempDataRoot::filePath(const QString &relative) const
{
    return QDir(dataFolder()).filePath(relative);
}

} // namespace bovira::test
