#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

namespace bovira::test {

// Saves a picture of `widget` as `name`.png for review when the environment
// variable BOVIRA_GRAB_DIR names a folder; true when there was nothing to do
// or the picture was written.
inline bool saveGrab(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("BOVIRA_GRAB_DIR");
    if (folder.isEmpty())
        return true;
    // Layouts and polishing still posted run first, as the next turn of the
    // event loop would run them (a layout may post another); timers are not
    // let run meanwhile.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents();
    return widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace bovira::test
