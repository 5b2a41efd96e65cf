#include "ui/widgets/caption.h"
#include "ui/widgets/wrapping_label.h"

#include <QLabel>

namespace bovira {

QLabel *makeCaption(const QString &text)
{
    auto *label = new WrappingLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace bovira
