#pragma once

#include "config/bovira_theme.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>

class QPainter;
class QRect;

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
    // An icon in a fixed colour.
    static QIcon icon(const QString &name, const QColor &color, int pixelSize = 24);
    // An icon in a colour of the theme in force whenever it is painted, so
    // it follows a change of theme; `checked` is its colour on a checked
    // button.
    static QIcon themedIcon(const QString &name, ThemeColor color);
    static QIcon themedIcon(const QString &name, ThemeColor color, ThemeColor checked);
    // Draws the icon `name` filling `rect`.
    static void paint(QPainter &painter, const QRect &rect, const QString &name, const QColor &color);
};

// An icon shown on its own, in a colour of the theme in force when it is
// painted.
class IconLabel : public QLabel
{
    Q_OBJECT
public:
    IconLabel(QString name, ThemeColor color, int pixelSize, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    ThemeColor m_color;
    int m_pixelSize;
};

} // namespace bovira
