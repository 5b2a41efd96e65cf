#pragma once

#include <QObject>
#include <QString>

namespace bovira::test {

// The descendant of `root` of type T with this object name; null when there is none.
template <typename T>
T *child(const QObject *root, const char *name)
{
    return root ? root->findChild<T *>(QLatin1String(name)) : nullptr;
}

template <typename T, typename Pointer>
T *child(const Pointer &root, const char *name)
{
    return child<T>(static_cast<const QObject *>(&*root), name);
}

} // namespace bovira::test
