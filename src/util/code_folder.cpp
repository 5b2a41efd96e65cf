#include "util/code_folder.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <link.h>
#endif

namespace bovira {

QString folderOfCodeAt(const void *address)
{
#ifdef Q_OS_LINUX
    // The program's own entry has no name; its folder is the application's.
    Dl_info info{};
    link_map *module = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void **>(&module), RTLD_DL_LINKMAP) && module && module->l_name
        && module->l_name[0] != '\0')
        return QFileInfo(QString::fromLocal8Bit(module->l_name)).absolutePath();
#else
    Q_UNUSED(address);
#endif
    return QCoreApplication::applicationDirPath();
}

} // namespace bovira
