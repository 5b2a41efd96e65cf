#pragma once

#include "ui/widgets/elided_label.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace bovira::test {

// The labels under `root` that show a text cut short with no ellipsis: a
// line wider than the label, or wrapped lines taller than it. A label that
// draws an ellipsis where its text does not fit passes when its whole text
// is in its tooltip. Each is named by object name (or class) and text.
inline QStringList clippedTexts(const QWidget *root)
{
    QStringList clipped;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        const QString text = label->text();
        if (!label->isVisible() || text.isEmpty() || label->textFormat() == Qt::RichText)
            continue;
        const QRect room = label->contentsRect();
        const QFontMetrics metrics(label->font());
        int widest = 0;
        for (const QString &line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        bool cut = false;
        if (dynamic_cast<const ElidedLabel *>(label))
            cut = false;
        else if (label->wordWrap())
            cut = label->heightForWidth(label->width()) > label->height();
        else
            cut = widest > room.width();
        if (cut) {
            const QString name = label->objectName().isEmpty() ? QString::fromLatin1(label->metaObject()->className())
                                                               : label->objectName();
            clipped << name + QStringLiteral(": ") + text;
        }
    }
    return clipped;
}

// The rows of a check of a page's texts: "width" (a narrow window to a wide
// one) and "dark".
inline void addWidthAndThemeRows()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("dark");
    for (const int width : {590, 1280, 1920}) {
        for (const bool dark : {false, true})
            QTest::addRow("%d%s", width, dark ? " dark" : "") << width << dark;
    }
}

} // namespace bovira::test
