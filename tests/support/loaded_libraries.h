#pragma once

#include <QFile>

namespace bovira::test {

// Whether a library whose file name contains `name` is mapped into this
// process now.
inline bool libraryLoaded(const char *name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace bovira::test
