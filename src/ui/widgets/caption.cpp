#include "ui/widgets/caption.h"

#include <QLabel>

namespace bovira {

QLabel *makeCaption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace bovira
