#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace bovira {

// The Material Icons font, built into the program. Icons are named as in
// the font's ligatures ("sync", "logout", "visibility").
class MaterialIcons
{
public:
    MaterialIcons() = delete;

    // Empty when the font could not be loaded.
    static QString family();
    static QFont font(int pixelSize);
    static QIcon icon(const QString &name, const QColor &color, int pixelSize = 24);
};

} // namespace bovira
